'use strict';
// The events' fields are written once, in lib/event-shapes.js; index.d.ts declares them for
// TypeScript. This reads the declarations with the TypeScript compiler and compares every
// event, variant, field, optional mark and literal value with the shapes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { packageDir, repoRoot } = require('./support');
const { lineKinds } = require('../lib/event-shapes');

const tsc = process.env.KELVORA_TSC || path.join(repoRoot, 'tools', 'node', 'node_modules', '.bin', 'tsc');
const typeRoots = process.env.KELVORA_NODE_TYPES || path.join(repoRoot, 'tools', 'node', 'node_modules', '@types');
const typescriptDir = path.join(path.dirname(tsc), '..', 'typescript');

// The union each stream's lines are declared as.
const unions = { capture: 'CaptureEvent', mic: 'MicWatcherEvent', speakers: 'SpeakerWatcherEvent', windows: 'WindowsLineEvent' };

// A shape's field as a comparable value.
function describeField(f) {
  switch (f.kind) {
    case 'number':
    case 'string':
    case 'boolean':
      return f.kind;
    case 'literal':
      return { literals: [...f.values].sort() };
    case 'nullable':
      return { nullable: describeField(f.of) };
    case 'array':
      return { array: describeField(f.of) };
    case 'object':
      return { fields: describeFields(f.fields) };
    case 'decoded':
      return typeof f.decoded === 'string' ? f.decoded : describeField(f.decoded);
    default:
      throw new Error(`no description for a field of kind ${f.kind}`);
  }
}

function describeFields(fields) {
  return Object.entries(fields)
    .map(([name, f]) => (f.kind === 'optional' ? [name, true, describeField(f.of)] : [name, false, describeField(f)]))
    .sort((a, b) => a[0].localeCompare(b[0]));
}

// The same from a declared type.
function describer(ts, checker) {
  const describeType = (type) => {
    if (type.flags & ts.TypeFlags.Boolean) return 'boolean';
    if (type.flags & ts.TypeFlags.Number) return 'number';
    if (type.flags & ts.TypeFlags.String) return 'string';
    if (type.flags & ts.TypeFlags.StringLiteral) return { literals: [type.value] };
    // `Codes | (string & {})`: any string, the known ones offered by editors.
    if (type.flags & ts.TypeFlags.Intersection && type.types.some((t) => t.flags & ts.TypeFlags.String)) return 'string';
    if (type.isUnion()) {
      const others = type.types.filter((t) => !(t.flags & ts.TypeFlags.Null));
      if (others.length < type.types.length) return { nullable: describeType(others.length === 1 ? others[0] : checker.getUnionType(others)) };
      const parts = type.types.map(describeType);
      if (parts.includes('string')) return 'string';
      if (parts.every((p) => p.literals)) return { literals: parts.flatMap((p) => p.literals).sort() };
      return { union: parts };
    }
    if (checker.isArrayType(type)) return { array: describeType(checker.getTypeArguments(type)[0]) };
    if (type.symbol && type.symbol.name === 'Buffer') return 'Buffer';
    return { fields: describeProperties(type) };
  };
  const describeProperties = (type, skip = []) =>
    checker
      .getPropertiesOfType(type)
      .filter((p) => !skip.includes(p.name))
      .map((p) => {
        const optional = (p.flags & ts.SymbolFlags.Optional) !== 0;
        // An optional member's type includes undefined under strict checks.
        const type = checker.getTypeOfSymbol(p);
        return [p.name, optional, describeType(optional ? checker.getNonNullableType(type) : type)];
      })
      .sort((a, b) => a[0].localeCompare(b[0]));
  return { describeType, describeProperties };
}

test('every event the client parses is declared with the same fields in index.d.ts', (t) => {
  if (!fs.existsSync(typescriptDir)) {
    t.skip(`no TypeScript at ${typescriptDir} (run scripts/install-deps.sh)`);
    return;
  }
  const ts = require(typescriptDir);
  const program = ts.createProgram([path.join(packageDir, 'index.d.ts')], {
    strict: true,
    noEmit: true,
    typeRoots: [typeRoots],
    types: ['node'],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(path.join(packageDir, 'index.d.ts'));
  const { describeProperties } = describer(ts, checker);
  const declared = (name) => {
    const symbol = checker.getExportsOfModule(checker.getSymbolAtLocation(source)).find((s) => s.name === name);
    assert.ok(symbol, `${name} is declared`);
    return checker.getDeclaredTypeOfSymbol(symbol);
  };

  for (const [kind, events] of Object.entries(lineKinds)) {
    // Declared: each member of the union by its `event`, the raw and unknown lines aside.
    const byEvent = {};
    for (const member of declared(unions[kind]).types) {
      const name = checker.getTypeOfSymbol(member.getProperty('event')).value;
      if (name === 'raw' || name === 'unknown') continue;
      (byEvent[name] ??= []).push(JSON.stringify(describeProperties(member, ['event'])));
    }
    const parsed = {};
    for (const [name, variants] of Object.entries(events)) parsed[name] = variants.map((v) => JSON.stringify(describeFields(v)));
    for (const lists of [byEvent, parsed]) for (const name of Object.keys(lists)) lists[name].sort();
    assert.deepEqual(byEvent, parsed, `${unions[kind]} and the ${kind} shapes`);
  }
});
