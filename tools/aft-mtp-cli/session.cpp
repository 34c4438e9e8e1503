#include "session.h"

#include "words.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace aft {

namespace {

std::string formatDate(int64_t mtime) {
    if (mtime <= 0)
        return "1971-01-01 01:01:01";
    const time_t t = static_cast<time_t>(mtime);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return "1971-01-01 01:01:01";
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// A line break inside a name would split an output line in two; such names are shown with "?".
std::string printable(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = '?';
    return s;
}

// A path as the listing carries it. One that would not come back whole from a line split at line
// feeds and runs of spaces (a control character, a space at its start or end) is escaped: "\\",
// "\n", "\r", "\t" and "\xHH", a leading space as "\x20", and its line then ends in "\" rather
// than the space that ends every other line, so a reader tells the two forms apart and takes
// lines of the plain form, an older client's too, as they are.
bool needsEscape(const std::string& path) {
    if (path.empty())
        return false;
    if (path.front() == ' ' || path.back() == ' ')
        return true;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::string escaped(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f || (i == 0 && c == ' ')) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::optional<uint32_t> parseId(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

} // namespace

Session::Session(Device& device, FILE* out, FILE* err, bool batch)
    : device_(device), out_(out), err_(err), batch_(batch) {}

void Session::fail(const std::string& message) {
    fprintf(err_, "%s\n", message.c_str());
    fflush(err_);
}

void Session::done() {
    if (batch_)
        line(":done");
}

void Session::line(const std::string& text, bool flush) {
    fputs(text.c_str(), out_);
    fputc('\n', out_);
    if (flush)
        fflush(out_);
}

bool Session::ensureOpen() {
    if (opened_)
        return true;
    std::string error;
    if (!device_.open(error)) {
        fail(error.empty() ? "no mtp device found" : error);
        fflush(out_);
        // Without a player nothing further can succeed, in either mode.
        exit(1);
    }
    opened_ = true;
    for (const std::string& l : device_.extraOutput())
        line(l);
    return true;
}

Session::Outcome Session::run(const std::string& raw) {
    const Outcome outcome = runLine(raw);
    // In batch mode every put and rm says how it ended, in the order of the lines, so that the
    // application knows which of them the player got.
    if (batch_ && outcome != Outcome::Ok && outcome != Outcome::Quit &&
        (raw.starts_with("put ") || raw.starts_with("rm ")))
        line(":failed");
    return outcome;
}

Session::Outcome Session::runLine(const std::string& raw) {
    std::string error;
    auto words = splitWords(raw, error);
    if (!words) {
        fail(error);
        return Outcome::Failed;
    }
    if (words->empty())
        return Outcome::Ok;
    const std::string& cmd = (*words)[0];
    if (cmd == "quit" || cmd == "exit") {
        if (opened_)
            device_.beforeCommand(raw);
        return Outcome::Quit;
    }
    if (batch_ && !placeKnown_ && (cmd == "put" || cmd == "rm")) {
        fail("skipped after a failed storage, cd or mkpath: " + raw);
        return Outcome::Skipped;
    }
    static const char* const known[] = {"storage-list", "storage-info", "device-info", "storage", "lsext-r",
                                        "mkpath",       "cd",           "put",         "rm",     "get"};
    bool isKnown = false;
    for (const char* k : known)
        isKnown = isKnown || cmd == k;
    if (!isKnown) {
        fail("unknown command: " + cmd);
        return Outcome::Failed;
    }
    ensureOpen();
    device_.beforeCommand(raw);

    Outcome result = Outcome::Failed;
    if (cmd == "storage-list")
        result = storageList();
    else if (cmd == "storage-info")
        result = storageInfo(*words);
    else if (cmd == "device-info")
        result = deviceInfo();
    else if (cmd == "storage")
        result = selectStorage(*words);
    else if (cmd == "lsext-r")
        result = listRecursive();
    else if (cmd == "mkpath")
        result = makePath(*words);
    else if (cmd == "cd")
        result = changeFolder(*words);
    else if (cmd == "put")
        result = put(*words);
    else if (cmd == "rm")
        result = removeObject(*words);
    else if (cmd == "get")
        result = getFile(*words);

    if (cmd == "storage" || cmd == "cd" || cmd == "mkpath") {
        if (result != Outcome::Ok)
            placeKnown_ = false;
        else if (cmd == "storage" || (cmd == "cd" && (*words)[1].starts_with("/")))
            placeKnown_ = storage_.has_value();
    }
    return result;
}

Session::Outcome Session::storageList() {
    for (const Storage& s : device_.storages())
        line(std::to_string(s.id) + " volume: " + printable(s.label) +
             ", description: " + printable(s.description));
    return Outcome::Ok;
}

Session::Outcome Session::storageInfo(const std::vector<std::string>& words) {
    if (words.size() != 2) {
        fail("usage: storage-info ID");
        return Outcome::Failed;
    }
    const auto id = parseId(words[1]);
    for (const Storage& s : device_.storages()) {
        if (!id || s.id != *id)
            continue;
        const uint64_t freeBytes = s.freeBytes > s.capacity ? s.capacity : s.freeBytes;
        const uint64_t used = s.capacity - freeBytes;
        const uint64_t percent = s.capacity ? used * 100 / s.capacity : 0;
        char buf[160];
        snprintf(buf, sizeof buf, "used %" PRIu64 " (%" PRIu64 "%%), free %" PRIu64 " bytes of %" PRIu64,
                 used, percent, freeBytes, s.capacity);
        line(buf);
        return Outcome::Ok;
    }
    fail("no storage with id " + words[1]);
    return Outcome::Failed;
}

Session::Outcome Session::deviceInfo() {
    for (const std::string& l : device_.deviceInfo())
        line(printable(l));
    return Outcome::Ok;
}

Session::Outcome Session::selectStorage(const std::vector<std::string>& words) {
    storage_.reset();
    cwd_.clear();
    if (words.size() != 2) {
        fail("usage: storage ID");
        return Outcome::Failed;
    }
    const auto id = parseId(words[1]);
    for (const Storage& s : device_.storages()) {
        if (id && s.id == *id) {
            storage_ = s.id;
            return Outcome::Ok;
        }
    }
    fail("no storage with id " + words[1]);
    return Outcome::Failed;
}

bool Session::needStorage() {
    if (storage_)
        return true;
    fail("no storage selected");
    return false;
}

bool Session::walk(uint32_t parent, const std::string& prefix, int depth) {
    if (depth > 256) {
        fail("folders nested too deeply under " + prefix);
        return false;
    }
    std::vector<Object> children;
    std::string error;
    if (!device_.list(*storage_, parent, children, error)) {
        fail("could not list " + (prefix.empty() ? std::string("/") : prefix) + ": " + error);
        return false;
    }
    bool ok = true;
    for (const Object& o : children) {
        if (cancelRequested())
            return false;
        const std::string path = prefix.empty() ? o.name : prefix + "/" + o.name;
        char head[96];
        snprintf(head, sizeof head, "%" PRIu32 " %" PRIu32 " %04x %" PRIu64 " ", o.id, o.storageId,
                 static_cast<unsigned>(o.folder ? kFolderFormat : o.format), o.size);
        const bool escape = needsEscape(path);
        line(std::string(head) + formatDate(o.mtime) + " " + (escape ? escaped(path) + "\\" : path + " "));
        if (o.folder)
            ok = walk(o.id, path, depth + 1) && ok;
    }
    return ok;
}

Session::Outcome Session::listRecursive() {
    if (!needStorage())
        return Outcome::Failed;
    return walk(kRootFolder, "", 0) ? Outcome::Ok : Outcome::Failed;
}

bool Session::validName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        fail("not a valid name: " + name);
        return false;
    }
    // Any other name the player may hold can be reached: one with a tab or a line break, or with
    // a space at its end, must be as removable as the rest.
    return true;
}

std::optional<std::vector<std::string>> Session::pathNames(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!validName(part))
                return std::nullopt;
            names.push_back(part);
        }
        start = end + 1;
    }
    return names;
}

std::optional<Object> Session::findChild(uint32_t parent, const std::string& name, bool* listFailed) {
    std::vector<Object> children;
    std::string error;
    if (listFailed)
        *listFailed = false;
    if (!device_.list(*storage_, parent, children, error)) {
        fail("could not list folder: " + error);
        if (listFailed)
            *listFailed = true;
        return std::nullopt;
    }
    return named(children, name);
}

std::optional<Object> Session::named(const std::vector<Object>& children, const std::string& name) {
    // The player's storage compares names without case: a folder spelt otherwise is the same
    // folder, and a file spelt otherwise is the file a put replaces. The exact spelling first,
    // should a storage that tells case apart hold both.
    for (const Object& o : children)
        if (o.name == name)
            return o;
    for (const Object& o : children)
        if (sameNameWithoutCase(o.name, name))
            return o;
    return std::nullopt;
}

std::optional<std::vector<std::string>> Session::pathArgument(const std::vector<std::string>& words,
                                                              const char* usage) {
    if (words.size() != 2) {
        fail(std::string("usage: ") + usage);
        return std::nullopt;
    }
    if (!needStorage())
        return std::nullopt;
    return pathNames(words[1]);
}

Session::Outcome Session::makePath(const std::vector<std::string>& words) {
    const auto names = pathArgument(words, "mkpath PATH");
    if (!names)
        return Outcome::Failed;
    uint32_t parent = words[1].starts_with("/") || cwd_.empty() ? kRootFolder : cwd_.back().id;
    for (const std::string& name : *names) {
        // A folder that could not be listed is not taken as missing: MTP allows two objects of
        // one name, and a second folder would split the player's tree.
        bool listFailed = false;
        auto child = findChild(parent, name, &listFailed);
        if (listFailed)
            return Outcome::Failed;
        if (child && !child->folder) {
            fail(name + " is not a folder");
            return Outcome::Failed;
        }
        if (!child) {
            Object made;
            std::string error;
            if (!device_.makeFolder(*storage_, parent, name, made, error)) {
                fail("could not create folder " + name + ": " + error);
                return Outcome::Failed;
            }
            child = made;
        }
        parent = child->id;
    }
    return Outcome::Ok;
}

Session::Outcome Session::changeFolder(const std::vector<std::string>& words) {
    const auto names = pathArgument(words, "cd PATH");
    if (!names)
        return Outcome::Failed;
    std::vector<Folder> target = words[1].starts_with("/") ? std::vector<Folder>{} : cwd_;
    for (const std::string& name : *names) {
        const uint32_t parent = target.empty() ? kRootFolder : target.back().id;
        bool listFailed = false;
        auto child = findChild(parent, name, &listFailed);
        if (!child || !child->folder) {
            fail("could not find " + name + " in path");
            return listFailed ? Outcome::Failed : Outcome::Refused;
        }
        target.push_back({child->id, name});
    }
    cwd_ = std::move(target);
    return Outcome::Ok;
}

// A name in the folder for an object on its way in or out of a replacement: hidden, unused by
// any child, and with the final name's extension so the player files it as the same type.
std::string Session::spareName(const std::vector<Object>& children, const std::string& tag,
                               const std::string& name, const std::string& avoid) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1;; ++n) {
        const std::string candidate = ".aft-" + tag + (n > 1 ? "-" + std::to_string(n) : std::string()) + ext;
        bool taken = sameNameWithoutCase(candidate, avoid);
        for (const Object& o : children)
            taken = taken || sameNameWithoutCase(o.name, candidate);
        if (!taken)
            return candidate;
    }
}

Session::Outcome Session::put(const std::vector<std::string>& words) {
    if (words.size() != 3) {
        fail("usage: put LOCAL NAME");
        return Outcome::Failed;
    }
    if (!needStorage() || !validName(words[2]))
        return Outcome::Failed;
    const std::string& local = words[1];
    const std::string& name = words[2];
    struct stat st {};
    if (stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail("could not read " + local);
        return Outcome::Failed;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint32_t parent = cwd_.empty() ? kRootFolder : cwd_.back().id;
    std::vector<Object> children;
    std::string error;
    if (!device_.list(*storage_, parent, children, error)) {
        fail("could not list folder: " + error);
        return Outcome::Failed;
    }
    const std::optional<Object> existing = named(children, name);
    if (existing && existing->folder) {
        fail(name + " is a folder");
        return Outcome::Failed;
    }
    // The new file goes in beside the old one, so it needs its whole size free; refuse before
    // touching anything rather than fail half way.
    for (const Storage& s : device_.storages()) {
        if (s.id == *storage_ && size > s.freeBytes) {
            fail("not enough free space for " + name + ": " + std::to_string(size) + " bytes needed, " +
                 std::to_string(s.freeBytes) + " free");
            return Outcome::Failed;
        }
    }

    // A replacement is sent under a spare name: a failed, cancelled or refused transfer then
    // leaves the old file as it was.
    const std::string target = existing ? spareName(children, "put", name, {}) : name;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastShown{};
    bool shownAny = false;
    const std::string prefix = ":progress " + printable(local) + " ";
    Progress progress = [&](uint64_t done, uint64_t total) {
        const auto now = Clock::now();
        // At most about ten lines a second, and always the final one.
        if (done >= total || !shownAny || now - lastShown >= std::chrono::milliseconds(100)) {
            // Every flush wakes the reader, three times for each small file of a batch. The first
            // line goes out with the next one; in batch mode the final one goes out with the
            // ":done" line that follows it.
            const bool flush = shownAny && !(batch_ && done >= total);
            line(prefix + std::to_string(done) + " " + std::to_string(total), flush);
            lastShown = now;
            shownAny = true;
        }
        return !cancelRequested();
    };
    Object sent;
    if (!device_.sendFile(*storage_, parent, local, target, size, progress, sent, error)) {
        fail("could not send " + local + ": " + error);
        // Some players keep what arrived of a broken transfer. Nothing had this name before.
        std::string ignored;
        if (auto partial = findChild(parent, target))
            device_.remove(*partial, ignored);
        return Outcome::Failed;
    }
    if (!existing) {
        done();
        return Outcome::Ok;
    }

    // The old file steps aside before the new one takes its name, as a player may refuse two
    // objects of one name; it is removed only once the new one stands in its place.
    const std::string aside = spareName(children, "old", name, target);
    if (!device_.rename(*existing, aside, error)) {
        fail("could not replace " + name + ": the player refused to rename it: " + error);
        std::string ignored;
        device_.remove(sent, ignored);
        return Outcome::Failed;
    }
    if (!device_.rename(sent, name, error)) {
        fail("could not replace " + name + ": the player refused to rename the new file: " + error);
        std::string restoreError;
        if (!device_.rename(*existing, name, restoreError))
            fail("the old " + name + " is kept as " + aside + ": " + restoreError);
        std::string ignored;
        device_.remove(sent, ignored);
        return Outcome::Failed;
    }
    if (!device_.remove(*existing, error))
        fail("replaced " + name + " but could not remove the old file, kept as " + aside + ": " + error);
    done();
    return Outcome::Ok;
}

Session::Outcome Session::getFile(const std::vector<std::string>& words) {
    if (words.size() != 3) {
        fail("usage: get NAME LOCAL");
        return Outcome::Failed;
    }
    if (!needStorage() || !validName(words[1]))
        return Outcome::Failed;
    const uint32_t parent = cwd_.empty() ? kRootFolder : cwd_.back().id;
    bool listFailed = false;
    const auto object = findChild(parent, words[1], &listFailed);
    if (!object || object->folder) {
        fail("could not find " + words[1] + " in path");
        return listFailed ? Outcome::Failed : Outcome::Refused;
    }
    std::string error;
    if (!device_.receiveFile(*object, words[2], error)) {
        fail("could not get " + words[1] + ": " + error);
        return Outcome::Failed;
    }
    return Outcome::Ok;
}

Session::Outcome Session::removeObject(const std::vector<std::string>& words) {
    if (words.size() != 2) {
        fail("usage: rm NAME");
        return Outcome::Failed;
    }
    if (!needStorage() || !validName(words[1]))
        return Outcome::Failed;
    const uint32_t parent = cwd_.empty() ? kRootFolder : cwd_.back().id;
    bool listFailed = false;
    auto object = findChild(parent, words[1], &listFailed);
    if (!object) {
        fail("could not find " + words[1] + " in path");
        return listFailed ? Outcome::Failed : Outcome::Refused;
    }
    std::string error;
    if (object->folder) {
        std::vector<Object> children;
        if (!device_.list(*storage_, object->id, children, error))
            listFailed = true;
        if (listFailed || !children.empty()) {
            fail("folder " + words[1] + " is not empty");
            return listFailed ? Outcome::Failed : Outcome::Refused;
        }
    }
    if (!device_.remove(*object, error)) {
        fail("could not remove " + words[1] + ": " + error);
        return Outcome::Refused;
    }
    done();
    return Outcome::Ok;
}

} // namespace aft
