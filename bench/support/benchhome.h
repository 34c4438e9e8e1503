#pragma once
// The environment a benchmark's program context runs in: its home, user and data, cache and
// settings folders all inside the work folder, so nothing of the user's own is read or changed;
// and the library the benchmark reads, opened from its XML file in native mode.

#include "core/appcontext.h"
#include "library/library.h"
#include "library/nativelibrary.h"

#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <memory>

namespace bench {

inline QProcessEnvironment homeEnvironment(const QString& work) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    env.insert(QStringLiteral("USER"), QStringLiteral("bench"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    return env;
}

// None, the reason printed, when the file cannot be opened.
inline std::unique_ptr<library::Library> openLibrary(core::AppContext& ctx, const QString& file) {
    auto lib = std::make_unique<library::Library>(ctx, library::LibraryHooks{}, [file](QString* error) {
        return library::XmlNativeLibrary::open(file, error);
    });
    QString error;
    if (!lib->access.openNativeLibrary(false, &error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file), qPrintable(error));
        return nullptr;
    }
    return lib;
}

} // namespace bench
