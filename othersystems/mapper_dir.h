// Where the NES mapper scripts live: the directory "mapper" beside the program. The panel
// lists it and the jobs load their scripts from it; this is the one place that says so.
// Header only, so that the panels (Qt Widgets) and the jobs (Qt Core) share it without
// linking each other.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace orvane {

namespace detail {
inline QString& script_dir_override()
{
    static QString dir;
    return dir;
}
}  // namespace detail

// The program's directory and "/mapper/" (a test may name another directory).
inline QString nes_script_dir()
{
    const QString& dir = detail::script_dir_override();
    if (!dir.isEmpty())
        return dir;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mapper/");
}

namespace testing {
// Test-only: the panel lists `dir`, and the jobs load their scripts from it, instead of
// the program's mapper directory; an empty string restores it. Nothing in the program
// sets it. GUI thread, while no job runs.
inline void set_nes_script_dir(const QString& dir) { detail::script_dir_override() = dir; }
}  // namespace testing

}  // namespace orvane
