/*
 * Holds the tutorial's script as one constant table and turns it into the lists its users read.
 * flattened() lays the rows end to end as plain strings and fills in the web service's host, and
 * imageNames() collects the pictures the rows refer to. Both walk the same table, so a changed row
 * shows up in each. Step tags are not unique: STEP8 and STEP10 each stand on two rows, so code
 * that looks for a scene by its tag alone may find the wrong one.
 */
#include "app/tutorial/tutorialscenes.h"

namespace app {

namespace {

// The bottom text of the scripts scene names the web service's host where this marker stands.
constexpr char kHostMarker[] = "{host}";

// clang-format off
const std::array<TutorialScene, TutorialScenes::count> kScenes = {{
    {"Quiven000",
     "Welcome! Please take the time to carefully read the\nfollowing instructions as we get you set up...",
     "", "Advanced Setup", "Skip video", "Watch Intro Video!", "BORDER", "STEP1"},
    {"Quiven058",
     "Please unplug your DAP and any other Android devices from this computer first... This will help us detect your DAP when you plug it in.",
     "", "", "", "Done...", "", "STEP1.5"},
    {"Quiven001",
     "Quiven copies your Music and Playlists from\nthis computer to your Digital Audio Player",
     "", "AUTO1", "", "", "", "STEP2"},
    {"Quiven010",
     "Quiven copies your Music and Playlists from\nthis computer to your Digital Audio Player",
     "", "", "", "Yup, rockin'", "", "STEP3"},
    {"Quiven011",
     "In order to do this, Quiven needs access to your Music",
     "", "", "", "Ok...", "", "STEP8.1"},
    {"Quiven011b",
     "In order to do this, Quiven needs access to your Music\nand Playlists information (which needs to be saved for Quiven to read).",
     "", "", "", "Ok...", "", "STEP8.1.5"},
    {"Quiven012",
     "Quiven needs access to you DAP storage areas to save the music and playlists...",
     "", "", "", "Ok...", "", "STEP8.2"},
    {"xmlfile",
     "Lets start with the playlist and library information that needs to be shared...",
     "Its needs to be saved in a special XML file for Quiven to use.",
     "", "", "OK", "", "STEP8"},
    {"AutoExport",
     "You can automatically share this file. In iTunes settings,\nAdvanced, check the Share iTunes XML button...",
     "If you dont have the option, click Not Available",
     "", "Not available", "Done", "", "AUTOEX"},
    {"ExportLibrary",
     "Please export your music library XML manually:\nIn the music app, click File...Library... Export Library",
     "Save it in your Music Library folder as QuivenLibrary.xml",
     "", "", "OK...", "BORDER", "STEPEL1"},
    {"ExportLibrary",
     "Quiven can automatically export the XML file\nif you install our Quiven automation Scripts",
     "Visit {host}/ds now to install them!",
     "", "No thanks", "Ok...", "BORDER", "SHOWSCRIPT"},
    {"QuivenPlaylist",
     "So that you can control what music and playlists are synced, Quiven only copies playlists in a \"Quiven\" playlist folder. Please make sure you have created one and added a playlist in your music app.",
     "", "AUTO1", "", "", "", "Playlist1"},
    {"QuivenPlaylistArrow",
     "So that you can control what music and playlists are synced, Quiven only copies playlists in a \"Quiven\" playlist folder. Please make sure you have created one and added a playlist in your music app.",
     "Go ahead and add a playlist to the folder... I'll wait...",
     "", "", "Done!", "", "Playlist2"},
    {"Quiven050",
     "Now lets grant Quiven access to your Music...",
     "", "AUTO1", "", "", "", "STEP8"},
    {"Quiven055",
     "Now lets grant Quiven access to your Music...",
     "You need to select your music folder to grant us access",
     "", "", "Ok...", "", "STEP9"},
    {"Quiven056",
     "Select your Music folder...",
     "", "AUTO3", "", "", "", "STEP10"},
    {"Quiven057",
     "Select your Music folder...",
     "You should be able to simply click the Yes button...",
     "", "", "OK, I'm ready...", "", "STEP10"},
    {"Quiven058",
     "Please connect your Digital Audio Player so that Quiven can try to learn more about it...",
     "(Please be patient while we check on some things)",
     "AUTO2", "", "", "", "STEP7"},
    {"Quiven058",
     "Please connect your Digital Audio Player so that Quiven can try to learn more about it...",
     "", "", "", "Done...", "", "STEP7.2"},
    {"Quiven059",
     "If your DAP has internal storage only, select it.\nIf it has one card select Internal then the card",
     "If two cards select the first card then second",
     "", "", "Ok...", "", "STEP059"},
    {"IsAndroid",
     "Does your DAP storage show up in the file manager automatically\nor is it an Android (MTP) device?",
     "If you see it as one or more drives click Drives",
     "Android", "", "Drives", "", "STEPANDROID"},
    {"Quiven060",
     "Select your DAP first storage location:\nSelect the DAP internal storage, or if the DAP has no internal storage then the first SDCard",
     "", "", "", "Select drive...", "", "STEPLEFTDRIVE"},
    {"Quiven061",
     "Select the DAP's second storage location:\nIf your DAP has internal storage, select the SDCard now\nIf no internal storage, select the second SDCard\nClick 'skip' if the DAP only has 1 storage area...",
     "", "", "Skip", "Select drive...", "", "STEPRIGHTDRIVE"},
    {"Quiven070",
     "Do you want to strip out most special characters from\nyour DAP music filenames to improve reliability?",
     "If you have Korean/Japanese/Chinese music, select NO",
     "", "No", "Yes", "", "STEPSTRIP"},
}};
// clang-format on

} // namespace

// Rows and TutorialScenes::count must change together. A row too many does not compile, but a row
// too few does: the array is then filled up with null pointers, which flatten to empty strings.
const std::array<TutorialScene, TutorialScenes::count>& TutorialScenes::table() {
    return kScenes;
}

// Field k of scene n, both counted from 0, lands at index n * 8 + k. The third scene's left title,
// for example, is at 2 * 8 + 3 = 19 and reads "AUTO1", and its step tag is at 23.
QStringList TutorialScenes::flattened(const QString& webServiceHost) {
    QStringList out;
    // 24 scenes of 8 fields make 192 entries, so the list is allocated once.
    out.reserve(count * fieldsPerScene);
    for (const TutorialScene& s : kScenes) {
        // This order is the contract with whoever consumes the list and has to match the field
        // order described in the header. Empty texts are appended too; leaving one out would shift
        // every later scene by one entry.
        for (const char* text : {s.imageName, s.top, s.bottom, s.left, s.middle, s.right, s.border, s.stepTag}) {
            QString entry = QString::fromUtf8(text);
            // Each text is searched, whichever field it is, so the marker also works when it is
            // moved to another row. Only its first occurrence in a text is replaced.
            const qsizetype at = entry.indexOf(QLatin1String(kHostMarker));
            // The length leaves out the terminating zero: sizeof is 7 for "{host}", so 6
            // characters go. In "Visit {host}/ds now to install them!" the marker is found at 6,
            // and the host "localhost" gives "Visit localhost/ds now to install them!".
            if (at >= 0)
                entry.replace(at, qsizetype(sizeof(kHostMarker) - 1), webServiceHost);
            out.append(entry);
        }
    }
    return out;
}

// The 24 rows give 21 names, because Quiven058 is used by three scenes and ExportLibrary by two.
QStringList TutorialScenes::imageNames() {
    QStringList names;
    for (const TutorialScene& s : kScenes) {
        const QString name = QString::fromUtf8(s.imageName);
        // The linear search keeps the order of first use, which a set would lose: the list begins
        // Quiven000, Quiven058, Quiven001. With this few names its cost doesn't matter.
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace app
