#pragma once
// The change preview window: the gate's message, the pending changes of card 1 (left) and card 2
// (right) coloured by operation, the MTP batch-mode checkbox, Stop and Continue. Closing it any
// other way answers Stop. It is application-modal but shown like any window: the sync worker
// waits for its answer, the main loop never does.

#include "core/uiport.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QTableView;

namespace app {

// One card's list of pending changes.
class ChangesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ChangesTableModel(std::shared_ptr<core::ChangePreview> preview, int side, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Re-reads the lists from the start.
    void reload();

private:
    std::shared_ptr<core::ChangePreview> preview_;
    int side_;
};

class ChangesWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChangesWindow(std::shared_ptr<core::ChangePreview> preview, QWidget* parent = nullptr);

    const core::ChangePreview* preview() const { return preview_.get(); }

    // setupData: both lists read afresh.
    void setupData();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(core::ChangePreview::Answer answer);

    std::shared_ptr<core::ChangePreview> preview_;
    ChangesTableModel* models_[2];
};

} // namespace app
