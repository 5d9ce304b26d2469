#pragma once
// Who owns a window or a process on a Linux desktop, told in the bundle identifiers that the
// meeting rules test. The rules stay as they are; only the identity is translated, through one
// table of the names Linux gives these applications (.desktop IDs, WM_CLASS, process names):
//
//   Linux names (any letter case)                                   bundle identifier
//   zoom, zoom.desktop, us.zoom.zoom, zoom-client                   us.zoom.xos
//   teams, microsoft teams - preview, teams-insiders                com.microsoft.teams
//   teams-for-linux, com.github.ismaelmartinez.teams_for_linux     com.microsoft.teams2
//   google-chrome, google-chrome-stable, com.google.chrome,
//     google chrome, chromium, chromium-browser,
//     org.chromium.chromium                                         com.google.Chrome
//   google-chrome-beta                                              com.google.Chrome.beta
//   google-chrome-unstable                                          com.google.Chrome.dev
//   microsoft-edge, microsoft-edge-stable, com.microsoft.edge,
//     microsoft edge                                                com.microsoft.edgemac
//   microsoft-edge-beta                                             com.microsoft.edgemac.Beta
//   microsoft-edge-dev                                              com.microsoft.edgemac.Dev
//   brave-browser, brave, com.brave.browser                         com.brave.Browser
//   vivaldi, vivaldi-stable, com.vivaldi.vivaldi                    com.vivaldi.Vivaldi
//   opera, com.opera.opera                                          com.operasoftware.Opera
//
// Chromium itself has no identifier of its own in the rules, so it is counted as Chrome: the
// same engine, the same Meet pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// The bundle identifier of the first name (in the order given, most specific first) that the
// table knows; else the first non-empty name itself, so that other applications still have an
// owner; absent when every name is empty.
std::optional<std::string> bundleIdentifierForLinuxApp(const std::vector<std::string>& names);

// The table alone: the identifier for one name, or absent.
std::optional<std::string> knownLinuxApp(std::string_view name);

// The names /proc tells about a process, most specific first: the desktop file it was
// launched from (GIO_LAUNCHED_DESKTOP_FILE, BAMF_DESKTOP_FILE_HINT, FLATPAK_ID, SNAP_NAME, as
// a .desktop ID without its suffix), its command name and the file name of its program.
// Empty for a process we may not inspect.
std::vector<std::string> processIdentityNames(int pid);

}  // namespace kelvora
