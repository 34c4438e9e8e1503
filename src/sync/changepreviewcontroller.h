#pragma once
// The logic of the change preview window, without widgets: its message and titles, the batch-mode
// checkbox, the cells of its two tables read from the side databases, and the one answer that
// wakes the waiting sync.
//
// The tables read the side databases on the main thread. That is safe because no unit of work on
// a side database ever waits for the main thread, and the preview is shown between the scans and
// the execution of a sync, while no sync step writes.

#include "core/sidedatabases.h"
#include "core/uiport.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace core {
class AppContext;
}
namespace platform {
class Semaphore;
}

namespace syncengine {

class ChangePreviewController : public core::ChangePreview {
public:
    struct Setup {
        QString message;
        std::array<QString, 2> titles; // card 1, card 2
        bool batchCheckboxShown = false;
    };

    ChangePreviewController(core::AppContext& ctx, core::SideDatabases& databases, Setup setup,
                            std::shared_ptr<platform::Semaphore> answered);

    QString message() const override { return setup_.message; }
    QString title(int side) const override;
    QStringList columnTitles() const override;
    bool batchCheckboxShown() const override { return setup_.batchCheckboxShown; }
    bool batchCheckboxOn() const override;
    void batchCheckboxChanged(bool on) override;

    void setupData() override;
    qint64 rowCount(int side) override;
    Cell cell(int side, qint64 row, int column) override;

    void answer(Answer answer) override;

    // The answer given, nullopt while none.
    std::optional<Answer> answerGiven() const;
    // Ends the question: later presses do nothing. Answers the answer given before, if any.
    std::optional<Answer> close();

    static constexpr int pathColumn = 0;
    static constexpr int operationColumn = 1;
    static constexpr int sizeColumn = 2;

    static Colour colourFor(const QString& operation);

private:
    struct SideCache {
        std::optional<qint64> count;
        std::optional<core::ChangePreviewRow> row; // the last row read, for its other columns
        bool rowMissing = false;
    };
    SideCache* cacheFor(int side);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    const Setup setup_;
    std::shared_ptr<platform::Semaphore> answered_;
    mutable std::mutex mutex_; // guards the two below
    bool done_ = false;
    std::optional<Answer> answer_;
    std::array<SideCache, 2> cache_;
};

} // namespace syncengine
