#pragma once
// What the main window, the tray and the launcher entry show, as one typed store: the rows of the
// status area (a bar, the text beside it and a detail line each), the two cards' drive pictures
// and titles, the player's picture and label, GO, the progress line, the spinner, the status box,
// the batch bar, the window title, the split, the counts, the tray's line and image and the
// overall progress.
//
// Any thread writes it through the typed setters, which take the change at once and return
// without waiting. The main thread hears of the changes once per turn of its loop: every listener
// gets the whole picture and the set of fields that changed since the last delivery, however many
// writes that turn saw (a loop over thousands of small files costs the window one refresh a turn).
// The progress lines are the exception to "newest wins": each one written is delivered, in order,
// so a phase line a following one replaces within the same turn is still told.
//
// The board lives in the program's context and outlives every queue that writes it. A delivery
// that reaches the main thread after the board has gone does nothing, and a listener that has gone
// (its window closed) is simply not called.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>

namespace core {

// A row of the status area.
enum class StatusRow { Library, Additional, Card1, Card2 };
inline constexpr int kStatusRows = 4;

// A row's level bar.
struct StatusBar {
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 100.0;
    bool shown = false;
    bool operator==(const StatusBar&) const = default;
};

struct StatusRowView {
    StatusBar bar;
    QString barText = QStringLiteral("Waiting..."); // beside the bar: mostly the time left
    QString detail;                                 // below it: the file or the state of a scan
    bool operator==(const StatusRowView&) const = default;
};

// A picture: the name of one of the program's own images ("Clean", "DriveCard") as a QString, a
// decoded picture (a QImage read from the player's image file), or a picture file the window reads
// (a local QUrl: an album's cover, decoded only when it is drawn; one that cannot be read shows
// none). Null: no picture.
using StatusPicture = QVariant;

// A card's box in the main window (1 the left, 2 the right). The defaults throughout are what the
// window shows at launch, before anything is written.
struct CardView {
    StatusPicture image = QStringLiteral("DriveCard"); // on the drive button
    double alpha = 1.0;                                // the drive button dimmed below 1
    bool bordered = false;                             // the drive button's bezel
    QString boxTitle;    // the box round the card ("Left Storage", "Right Storage" at launch)
    QString title;       // the card's name and sizes
    QString titleColour; // "red", "label" or a colour; empty: the standard colour
    QString label;       // what part of the alphabet goes to the card
    bool operator==(const CardView&) const = default;
};

struct GoView {
    QString title = QStringLiteral("GO");
    bool hidden = false;
    bool enabled = true;
    bool operator==(const GoView&) const = default;
};

struct StatusBoxView {
    bool shown = false;
    bool collapsed = false;
    QString title;
    bool operator==(const StatusBoxView&) const = default;
};

struct BatchBarView {
    bool shown = false;
    double value = 0.0;
    double maximum = 100.0;
    bool operator==(const BatchBarView&) const = default;
};

struct PlayerView {
    StatusPicture image = QStringLiteral("PlayerGeneric"); // in the cards' row
    // On the player's button: mostly the same picture, but a player being examined shows there
    // alone ("USBExamine"), and a USB countdown leaves it as it is.
    StatusPicture buttonImage = QStringLiteral("PlayerGeneric");
    bool enabled = true; // the player's button
    QString label;       // "Current DAP: ..."
    bool operator==(const PlayerView&) const = default;
};

struct CountsView {
    QString playlists = QStringLiteral("0");       // every playlist of the library
    QString playlistsToSync = QStringLiteral("0"); // the ones chosen
    QString tracks = QStringLiteral("0");
    bool operator==(const CountsView&) const = default;
};

struct TrayView {
    QString line = QStringLiteral("Ready...");
    QString image; // "menuicon", "menuiconready", "menuicongreen"; empty: as it was
    bool operator==(const TrayView&) const = default;
};

// A button of the main window's top row, as far as the program has told it: what is unset keeps
// what the window gave the button (one that no action wires stays hidden).
struct TopButtonView {
    std::optional<bool> hidden;
    std::optional<bool> enabled;
    QString image; // one of the program's images by name; empty: the picture it has
    bool operator==(const TopButtonView&) const = default;
};

enum class TopButton { Gear, Lock, Heart, Embed, Review };
inline constexpr int kTopButtons = 5;

struct StatusSnapshot {
    std::array<StatusRowView, kStatusRows> rows;
    std::array<CardView, 2> cards = [] {
        std::array<CardView, 2> c;
        c[0].boxTitle = QStringLiteral("Left Storage");
        c[1].boxTitle = QStringLiteral("Right Storage");
        return c;
    }();
    GoView go;
    QString progressText;
    bool spinner = false; // shown and turning
    StatusBoxView statusBox;
    BatchBarView batchBar;
    QString windowTitle = QStringLiteral("Quiven");
    int split = 13; // the split slider's position, 0 to 26
    PlayerView player;
    bool activityShown = false; // the library monitor's mark
    bool mtpShown = false;      // the "MTP" mark (and the storages' re-read button with it)
    CountsView counts;
    TrayView tray;
    double progress = -1.0; // overall, 0 to 1; below 0 hides it
    // The top row's buttons, by TopButton.
    std::array<TopButtonView, kTopButtons> topButtons;
    // The split slider and the calculate button beside it take clicks.
    bool splitEnabled = true;
    // The tray menu's first item.
    QString showHideTitle = QStringLiteral("Open Quiven...");

    const StatusRowView& row(StatusRow r) const { return rows[static_cast<int>(r)]; }
    // side 1 the left card, 2 the right.
    const CardView& card(int side) const { return cards[side == 2 ? 1 : 0]; }
    const TopButtonView& topButton(TopButton b) const { return topButtons[static_cast<int>(b)]; }
};

// The fields a delivery names as changed.
enum class StatusField {
    LibraryBar,
    LibraryBarText,
    LibraryDetail,
    AdditionalBar,
    AdditionalBarText,
    AdditionalDetail,
    Card1Bar,
    Card1BarText,
    Card1Detail,
    Card2Bar,
    Card2BarText,
    Card2Detail,
    Card1,
    Card2,
    Go,
    ProgressText,
    Spinner,
    StatusBox,
    BatchBar,
    WindowTitle,
    Split,
    Player,
    Activity,
    Mtp,
    Counts,
    Tray,
    Progress,
    TopRow,
    SplitEnabled,
    ShowHideTitle,
    Count
};

struct StatusChanges {
    std::bitset<static_cast<size_t>(StatusField::Count)> fields;
    // Every progress line written since the last delivery, oldest first.
    QStringList progressLines;

    bool has(StatusField f) const { return fields.test(static_cast<size_t>(f)); }
    bool any() const { return fields.any(); }
    static StatusField barField(StatusRow r) { return StatusField(static_cast<int>(r) * 3); }
    static StatusField barTextField(StatusRow r) { return StatusField(static_cast<int>(r) * 3 + 1); }
    static StatusField detailField(StatusRow r) { return StatusField(static_cast<int>(r) * 3 + 2); }
    static StatusField cardField(int side) { return side == 2 ? StatusField::Card2 : StatusField::Card1; }
    // The fields in which two pictures differ (a window built late draws what differs from launch).
    static StatusChanges between(const StatusSnapshot& a, const StatusSnapshot& b);
};

class StatusBoard {
public:
    StatusBoard();
    ~StatusBoard();
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // The status area's rows. A card's row is the same as its side: cardRow(1) is Card1.
    static StatusRow cardRow(int side) { return side == 2 ? StatusRow::Card2 : StatusRow::Card1; }
    void setBarValue(StatusRow row, double value);
    void setBarRange(StatusRow row, double minimum, double maximum);
    void setBarShown(StatusRow row, bool shown);
    // Range, value and shown at once.
    void showBar(StatusRow row, double minimum, double maximum, double value);
    void setBarText(StatusRow row, const QString& text);
    void setDetail(StatusRow row, const QString& text);

    // A card's box (side 1 the left, 2 the right).
    void setCardImage(int side, const StatusPicture& image);
    void setCardAlpha(int side, double alpha);
    void setCardBordered(int side, bool bordered);
    void setCardBoxTitle(int side, const QString& title);
    // The card's title, in the colour it has.
    void setCardTitle(int side, const QString& title);
    // "red", "label" (the standard colour) or a colour; it stays until set again.
    void setCardTitleColour(int side, const QString& colour);
    void setCardLabel(int side, const QString& label);

    void setGo(const QString& title, bool hidden);
    void setGoHidden(bool hidden);
    void setGoEnabled(bool enabled);

    // A progress line: shown until the next, and each one told to the listeners in order.
    void setProgressText(const QString& text);
    void setSpinner(bool shown);
    void setStatusBoxShown(bool shown);
    void setStatusBoxCollapsed(bool collapsed);
    void setStatusBoxTitle(const QString& title);
    void setBatchBarShown(bool shown);
    void setBatchBar(double value, double maximum);
    void setWindowTitle(const QString& title);
    void setSplit(int position);

    // The picture in the cards' row and, unless `leaveButton`, on the player's button.
    void setPlayerImage(const StatusPicture& image, bool leaveButton = false);
    void setPlayerButtonImage(const StatusPicture& image);
    void setPlayerEnabled(bool enabled);
    void setPlayerLabel(const QString& label);
    void setActivityShown(bool shown);
    void setMtpShown(bool shown);

    void setPlaylistCounts(const QString& playlists, const QString& toSync);
    void setTrackCount(const QString& tracks);

    void setTrayLine(const QString& line, const QString& image);
    void setProgress(double fraction);

    // A button of the top row shown or hidden, taking clicks or not, and its picture.
    void setTopButtonHidden(TopButton button, bool hidden);
    void setTopButtonEnabled(TopButton button, bool enabled);
    void setTopButtonImage(TopButton button, const QString& image);
    // The split slider and the calculate button: off while the configuration is locked.
    void setSplitEnabled(bool enabled);
    // The title of the tray menu's show/hide item.
    void setShowHideTitle(const QString& title);

    // Several changes under one lock (a card's drive row put back in one piece): `edit` gets the
    // picture to change and marks what it changed (the write tap hears each marked field as the
    // setter "edit"). Runs on the calling thread under the board's lock; keep it short.
    void edit(const std::function<void(StatusSnapshot&, StatusChanges&)>& edit);

    // The picture as it stands now, whatever has been delivered.
    StatusSnapshot snapshot() const;

    // Every write as it is made, before any merging, the same value again included: the field,
    // the setter ("barValue", "showBar", "detail"...) and the picture after it. For a test's record
    // of what a loop wrote and in what order. Runs on the writing thread under the board's lock:
    // it must not touch the board. Empty: none.
    using WriteTap = std::function<void(StatusField field, const char* setter, const StatusSnapshot& after)>;
    void setWriteTap(WriteTap tap);

    // Listeners run on the main thread, once per turn of its loop that follows a change. Answers a
    // handle: the listener is removed when the handle goes (call on the main thread).
    using Listener = std::function<void(const StatusSnapshot&, const StatusChanges&)>;
    [[nodiscard]] std::shared_ptr<void> listen(Listener listener);

    // Delivers what is pending now, on the main thread (a test that has no loop turning, a
    // window just built that wants the picture at once). Nothing pending: nothing is called.
    void deliver();

private:
    struct State;
    template <typename Apply> void change(StatusField field, const char* setter, Apply apply);
    static void flush(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

} // namespace core
