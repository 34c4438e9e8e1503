/*
 * Answers the change preview's questions from the settings, the set-up and the two side databases,
 * and passes the user's one answer to the waiting sync. The tables ask through rowCount and cell,
 * which keep the count and the last row read per side until setupData empties that cache. The
 * answer and close methods share a flag under a mutex, so the first answer counts and later ones
 * are dropped.
 */
#include "sync/changepreviewcontroller.h"

#include "core/appcontext.h"
#include "core/helpers.h"
#include "platform/dispatch.h"
#include "platform/logging.h"

namespace syncengine {

ChangePreviewController::ChangePreviewController(core::AppContext& ctx, core::SideDatabases& databases,
                                                 Setup setup, std::shared_ptr<platform::Semaphore> answered)
    : ctx_(ctx), databases_(databases), setup_(std::move(setup)), answered_(std::move(answered)) {}

QString ChangePreviewController::title(int side) const {
    return side == 1 || side == 2 ? setup_.titles[size_t(side - 1)] : QString();
}

QStringList ChangePreviewController::columnTitles() const {
    return {QStringLiteral("File"), QStringLiteral("Operation"), QStringLiteral("Size")};
}

bool ChangePreviewController::batchCheckboxOn() const {
    return ctx_.settings().get(core::keys::BatchMTPCommands);
}

void ChangePreviewController::batchCheckboxChanged(bool on) {
    // setBatchState: kept in memory and stored with the next save of the settings.
    ctx_.settings().set(core::keys::BatchMTPCommands, on);
}

// Sides 1 and 2 map to slots 0 and 1; other numbers give null, which callers must test.
ChangePreviewController::SideCache* ChangePreviewController::cacheFor(int side) {
    return side == 1 || side == 2 ? &cache_[size_t(side - 1)] : nullptr;
}

// Forgets the counts and rows of both sides, so the next question reads the databases again.
// Without it, changed tables would still show their old values.
void ChangePreviewController::setupData() {
    for (SideCache& c : cache_)
        c = SideCache{};
}

qint64 ChangePreviewController::rowCount(int side) {
    SideCache* c = cacheFor(side);
    if (!c)
        return 0;
    // Read once per set-up: a table asks for its row count often.
    if (!c->count)
        c->count = databases_.changesTableCountForSide(side);
    return *c->count;
}

// The texts must match exactly, case included; an operation not listed gets the plain label
// colour.
ChangePreviewController::Colour ChangePreviewController::colourFor(const QString& operation) {
    if (operation == QLatin1String("Delete from DAP") || operation == QLatin1String("Tombstone"))
        return Colour::Red;
    if (operation == QLatin1String("Copy to DAP") || operation == QLatin1String("Force Update"))
        return Colour::Green;
    if (operation == QLatin1String("Rename/Move"))
        return Colour::Blue;
    return Colour::Label;
}

ChangePreviewController::Cell ChangePreviewController::cell(int side, qint64 row, int column) {
    SideCache* c = cacheFor(side);
    if (!c)
        return {};
    // A row is read once for all its columns.
    if (!c->row || c->row->row != row) {
        c->row = databases_.changesTableDataForRow(row, side);
        // A row whose three texts are all empty counts as missing. The verdict is kept with the
        // row, so its other columns come back absent without another read or log line.
        c->rowMissing = c->row->path.isEmpty() && c->row->operation.isEmpty() && c->row->size.isEmpty();
        if (c->rowMissing)
            platform::systemLog(QStringLiteral("Nil for %ld"), row);
    }
    if (c->rowMissing)
        return {};
    const core::ChangePreviewRow& r = *c->row;
    Cell out;
    out.present = true;
    out.colour = colourFor(r.operation);
    if (column == operationColumn)
        out.text = r.operation;
    else if (column == sizeColumn)
        out.text = core::sizeAsString(static_cast<quint64>(qMax<qint64>(0, r.sizeValue())));
    else
        out.text = r.path;
    return out;
}

void ChangePreviewController::answer(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return;
        done_ = true;
        answer_ = answer;
        // A stop is raised before the sync is woken, so it sees the flag as it wakes.
        if (answer != Answer::Continue)
            ctx_.syncState().setMustStop(true);
    }
    // Signalled after the lock is released, so the woken thread need not wait for it in
    // answerGiven or close.
    answered_->signal();
}

std::optional<core::ChangePreview::Answer> ChangePreviewController::answerGiven() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

std::optional<core::ChangePreview::Answer> ChangePreviewController::close() {
    // Under the lock that answer takes, an answer is either stored already and returned here, or
    // it finds done_ set and is ignored.
    std::lock_guard lock(mutex_);
    done_ = true;
    return answer_;
}

} // namespace syncengine
