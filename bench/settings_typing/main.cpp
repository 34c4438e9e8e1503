// Typing into the settings window's text fields: 40 characters into each of the seven fields its
// text delegate stores, through the settings controller, each keystroke storing the text and
// saving every setting to disk. Prints ms per keystroke (median, max), then as many bare saves
// of the settings in the same run, and last "ratio: R", the keystrokes' total time over the
// saves': what the controller adds to the store's own cost. Target: R at most 1.5.
//
// Usage: settings_typing [characters per field]

#include "app/settings/settingscontroller.h"
#include "app/wiring/services.h"
#include "support/benchhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A port without windows: the controller here has no form to show anything in.
class NoWindows : public core::UiPort {
public:
    int runAlert(const core::Alert& alert) override { return alert.answerWhenClosed(); }
    void notify(const QString&, const QString&) override {}
};

struct Figures {
    double median = 0, max = 0, total = 0;
};

Figures figures(std::vector<double> ms) {
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.max = ms.back();
    for (double m : ms)
        f.total += m;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int perField = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }
    const platform::Locations locations(bench::homeEnvironment(work.path()));
    NoWindows port;
    core::AppContext ctx(locations, core::LaunchValues{}, &port);
    app::Services services(ctx);
    app::SettingsController controller(ctx, services);
    ctx.settings().getDef();

    // The settings of the seven fields.
    const core::TextKey* fields[] = {&core::keys::Card1InternalName, &core::keys::Card2InternalName,
                                     &core::keys::DAPDirectory,      &core::keys::NotifyEmailAddress,
                                     &core::keys::SlashMode,         &core::keys::PlaylistFolder,
                                     &core::keys::PlaylistType};
    std::vector<double> typing;
    QElapsedTimer clock;
    for (const core::TextKey* field : fields) {
        QString text;
        for (int i = 0; i < perField; ++i) {
            text += QLatin1Char(char('a' + i % 26));
            clock.start();
            controller.controlTextDidChange(*field, text);
            typing.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    // Each keystroke must have reached the file.
    ctx.defaults().reload();
    if (ctx.defaults().stringValue(QStringLiteral("playlistType")).size() != perField) {
        std::fprintf(stderr, "the last field's text is not on disk\n");
        return 1;
    }

    // The store's own cost: the same texts set and saved directly. (A save that changes nothing
    // writes nothing, so each one must change a value as a keystroke does.)
    std::vector<double> saves;
    for (const core::TextKey* field : fields) {
        QString text;
        for (int i = 0; i < perField; ++i) {
            text += QLatin1Char(char('A' + i % 26));
            clock.start();
            ctx.settings().set(*field, text);
            ctx.settings().saveDef();
            saves.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    const Figures t = figures(typing), s = figures(saves);
    std::printf("keystrokes: %zu into %zu fields\n", typing.size(), std::size(fields));
    std::printf("ms per keystroke: median %.3f, max %.3f\n", t.median, t.max);
    std::printf("ms per bare save of the same texts: median %.3f, max %.3f\n", s.median, s.max);
    std::printf("ratio: %.2f\n", s.total > 0 ? t.total / s.total : 0.0);
    return 0;
}
