#pragma once
// The first-run tutorial's scenes, in the order they play. A scene is eight texts: the image's
// name, the top and bottom texts, the three button titles (a left title "AUTO1", "AUTO2" or
// "AUTO3" stands for no button and an advance after 2, 10 or 5 seconds), the border flag (not
// empty: the left title is drawn in gray) and the step tag by which the button handlers know it.
// An empty title means that the scene has no such button.

#include <QString>
#include <QStringList>

#include <array>

namespace app {

struct TutorialScene {
    const char* imageName;
    const char* top;
    const char* bottom;
    const char* left;
    const char* middle;
    const char* right;
    const char* border;
    const char* stepTag;
};

class TutorialScenes {
public:
    static constexpr int count = 24;
    static constexpr int fieldsPerScene = 8;

    static const std::array<TutorialScene, count>& table();

    // The scenes flattened, eight entries per scene in the order above, as the tutorial consumes
    // them from the front. The one text that names the web service gets its host here.
    static QStringList flattened(const QString& webServiceHost);

    // Every image the scenes name, once each, in order of first use.
    static QStringList imageNames();
};

} // namespace app
