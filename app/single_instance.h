// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One program per desktop session: the first launch takes a well-known name
// on the session bus and serves org.freedesktop.Application there; a later
// launch hands its files to it and ends. Without a session bus every launch
// runs alone.

#include <QString>
#include <QStringList>

namespace vorlane::app {

class TForm1;

inline constexpr char kBusName[] = "org.example.vorlane";
inline constexpr char kBusPath[] = "/org/example/vorlane";

// Before the window is made. True when a running program has taken this
// launch's files (or, with none, was asked to come forward): this one ends.
// Otherwise this launch now holds the name, and calls that come are kept
// until ServeOtherLaunches.
bool HandOverToRunningProgram(const QStringList& files);

// Once the window is up: the other launches' files go to it.
void ServeOtherLaunches(TForm1& form);

// What an Open call names, as local paths: file URIs, or absolute paths as
// some callers send them; anything else is no file of ours.
QStringList LocalPaths(const QStringList& uris);

} // namespace vorlane::app
