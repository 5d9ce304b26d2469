'use strict';
// watchMic() and watchSpeakers(): the helper's watcher modes as event emitters.

const { HelperProcess, readLines } = require('./helper-events');
const { lineKinds } = require('./event-shapes');
const { checkOptions } = require('./options');

class MicWatcher extends HelperProcess {
  constructor(options) {
    super(['--watch-mic'], options);
    readLines(this.child.stderr, lineKinds.mic, (e) => this.deliver(e));
    this.child.stdout.resume();
  }
}

class SpeakerWatcher extends HelperProcess {
  constructor(options) {
    super(['--watch-speakers'], options);
    readLines(this.child.stdout, lineKinds.speakers, (e) => this.deliver(e));
    // Standard error repeats each `ax` line; anything else there (a scenario error) is news.
    readLines(this.child.stderr, lineKinds.speakers, (e) => {
      if (e.event !== 'ax') this.deliver(e);
    });
  }
}

function watchMic(options) {
  return new MicWatcher(checkOptions(options, []));
}

function watchSpeakers(options) {
  return new SpeakerWatcher(checkOptions(options, []));
}

module.exports = { watchMic, watchSpeakers };
