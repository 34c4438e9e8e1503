#pragma once
// A window listing music in a table: rows and their texts come from a source the window holds,
// and a double-click on a row asks the source to play it. The sample-rate columns are coloured by
// their value, from each cell's own text every time it is drawn.

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <memory>

class QTableView;

namespace app {

// What the music window lists. No widgets: a test or a library list supplies it.
class MusicListSource {
public:
    virtual ~MusicListSource() = default;
    virtual int musicTableCount() const = 0;
    virtual QString musicTableCellTextForIdentifier(const QString& columnTitle, int row) const = 0;
    virtual void launchMusicForRow(int row) = 0;
};

// The number a text starts with, read as Foundation's doubleValue reads it: leading white space,
// a sign, digits, a fraction and an exponent; 0 when the text starts with no number.
double leadingNumber(const QString& text);

// The background of a cell of the "kHz" and "DSD MHz" columns by the number its text starts
// with; an invalid colour (none drawn) for other columns and for values of 0 or less.
QColor musicCellColour(const QString& columnTitle, const QString& text);

class MusicWindow : public QWidget {
    Q_OBJECT
public:
    explicit MusicWindow(const QStringList& columnTitles, QWidget* parent = nullptr);
    ~MusicWindow() override;

    // The source of the rows; none lists nothing.
    void setDelegate(std::shared_ptr<MusicListSource> source);
    QWidget* myWindow() { return this; }
    void reloadData();
    QTableView* musicListTableView() const { return table_; }

private:
    class Model;
    Model* model_;
    QTableView* table_;
};

} // namespace app
