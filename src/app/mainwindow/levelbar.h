#pragma once
// A horizontal level bar over a range of doubles, as the status area draws the progress of the
// library scan and of each card. A range of zero (or less) draws an empty bar, never a full one:
// the scans zero their maximum before they know their totals.

#include <QWidget>

namespace app {

class LevelBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    explicit LevelBar(QWidget* parent = nullptr);

    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double doubleValue() const { return value_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    void setDoubleValue(double v);

    // How much of the bar is filled, 0 to 1.
    double fraction() const;

    QSize sizeHint() const override { return {160, 14}; }
    QSize minimumSizeHint() const override { return {40, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed(double& field, double v);

    double min_ = 0.0;
    double max_ = 100.0;
    double value_ = 0.0;
};

} // namespace app
