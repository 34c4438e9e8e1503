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

// A benchmark has no user, windows, drives or sync: nothing is saved, asked or checked.
class NoLibraryCollaborators final : public library::LibraryVolumeCheck,
                                     public library::LibrarySettingsStore,
                                     public library::LibraryShell {
public:
    void checkForChangedVolumes() override {}
    void saveSettings() override {}
    void resetSettings() override {}
    void setUIFromDefaults() override {}
    void quitTheAppOutright() override {}
    void openUrl(const QString&) override {}
    QString chooseFolder(const library::FolderPanel&) override { return QString(); }
    int tutorialStage() const override { return 0; }
    void setTutorialStage(int) override {}
};

// None, the reason printed, when the file cannot be opened.
inline std::unique_ptr<library::Library> openLibrary(core::AppContext& ctx, const QString& file) {
    static NoLibraryCollaborators none;
    auto lib = std::make_unique<library::Library>(
        ctx, library::LibraryCollaborators{none, none, none},
        [file](QString* error) { return library::XmlNativeLibrary::open(file, error); });
    QString error;
    if (!lib->access.openNativeLibrary(false, &error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file), qPrintable(error));
        return nullptr;
    }
    return lib;
}

} // namespace bench
