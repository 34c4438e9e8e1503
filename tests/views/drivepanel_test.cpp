/*
 * Opens the real folder panel through the Qt port and checks how a card's select prompt appears in
 * it. A zero-delay timer inspects the dialog from inside its own event loop and rejects it, and
 * what it saw comes back in a PanelSeen. One test sends a prompt with markup and a line break and
 * also reads the system log; the other compares prompts that give a description with ones that
 * give none.
 */
#include "app/wiring/qtuiport.h"
#include "platform/logging.h"
#include "player/driveselection.h"
#include "screenshots.h"
#include "support/qtprint.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct PanelSeen {
    bool dialog = false;
    int descriptions = 0;
    QString text;
};

// Opens the real drive panel for a card's select prompt and looks at it while it is up.
PanelSeen openPanel(const QString& prompt, const QString& shot = {}) {
    QTemporaryDir folder;
    core::OpenPanel panel;
    panel.title = QStringLiteral("Click on the drive you want to use...");
    panel.prompt = QStringLiteral("Use this drive");
    panel.startFolder = folder.path();
    panel.hint = player::DriveSelection::panelHint(prompt);
    PanelSeen seen;
    // Queued before chooseFolder() blocks, so it runs while the panel is up; the reject at its end
    // is what lets that call return, with an empty path.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.dialog = true;
        const auto labels = dialog->findChildren<QLabel*>(QStringLiteral("accessoryDescriptionField"));
        seen.descriptions = static_cast<int>(labels.size());
        if (!labels.isEmpty())
            seen.text = labels.first()->text();
        if (!shot.isEmpty())
            views::screenshot(*dialog, shot);
        dialog->reject();
    });
    app::QtUiPort ui;
    EXPECT_EQ(ui.chooseFolder(panel), QString());
    return seen;
}

} // namespace

TEST(DrivePanel, ThePromptShowsLiterallyBelowThePanel) {
    QStringList systemLog;
    QMutex mutex;
    platform::setSystemLogTap([&](const QString& line) {
        QMutexLocker lock(&mutex);
        systemLog << line;
    });
    const QString prompt = QStringLiteral("Insert card B\n<b>then</b> click");
    const PanelSeen seen = openPanel(prompt, QStringLiteral("drive-panel-hint"));
    // The tap writes to this test's locals, so it is taken off before the first assertion that can
    // leave the test.
    platform::setSystemLogTap({});
    ASSERT_TRUE(seen.dialog);
    EXPECT_EQ(seen.descriptions, 1);
    EXPECT_EQ(seen.text, prompt);
    EXPECT_TRUE(systemLog.contains(QStringLiteral("Set dialog accessorty to ") + prompt)) << systemLog.join('|').toStdString();
}

TEST(DrivePanel, NoDescriptionForNoPrompt) {
    struct Case {
        QString prompt;
        int descriptions;
    };
    // The special words match by exact case: "None" is an ordinary prompt and gets its
    // description.
    for (const Case& c : {Case{"", 0}, Case{"none", 0}, Case{"skip", 0}, Case{"None", 1}}) {
        SCOPED_TRACE(c.prompt.toStdString());
        const PanelSeen seen = openPanel(c.prompt);
        ASSERT_TRUE(seen.dialog);
        EXPECT_EQ(seen.descriptions, c.descriptions);
    }
}
