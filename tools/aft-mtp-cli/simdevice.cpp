// A simulated player backed by a folder, for tests. AFT_MTP_SIM_ROOT names the folder:
//   <root>/<name>/            one storage per subfolder; its files and folders are the player's
//   <root>/<name>.manifest    optional "id=", "label=", "description=", "capacity=" lines
//   <root>/sim.conf           optional knobs, one "key=value" a line:
//       name= manufacturer= model= serial=   the device-info text
//       no_device=1      behave as if no player were connected
//       latency_ms=N     wait before every command
//       rate=N           transfer speed of put in bytes per second
//       hang=N[,M...]    the Nth command line (counted over all runs, see the log) never ends
//       hang_on=TEXT     every command line that begins with TEXT never ends (repeatable)
//       crash=N[,M...]   the Nth command line kills the process with SIGKILL (a crash)
//       stderr=TEXT      an extra error line printed when the device opens (repeatable)
//       stdout=TEXT      an extra output line printed when the device opens (repeatable)
//       list_ms=N        wait before listing each folder (a slow player)
//       list_fail=NAME   listing a folder of that name fails (the rest of a listing goes on)
//       no_rename=1      refuse to rename objects, as some players do
//       read_only=1      refuse every change: folders, files, renames and removals
//       no_remove=NAME   refuse to remove objects of that name (repeatable)
//       gone_at=N        from the Nth command line on (counted as hang=), the storages are gone
//   <root>/commands.log  every command line run, appended as it starts
#include "device.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace aft {
namespace {

uint16_t formatForName(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, uint16_t> codes = {
        {"mp3", 0x3009}, {"wav", 0x3008}, {"txt", 0x3004}, {"jpg", 0x3801},  {"jpeg", 0x3801},
        {"png", 0x380b}, {"wma", 0xb901}, {"ogg", 0xb902}, {"aac", 0xb903},  {"flac", 0xb906},
        {"m4a", 0xb982}, {"mp4", 0xb982}, {"m3u", 0xba11}, {"m3u8", 0xba11}, {"pls", 0xba14}};
    const auto it = codes.find(ext);
    return it == codes.end() ? 0x3000 : it->second;
}

std::map<std::string, std::vector<std::string>> readConf(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with("#"))
            continue;
        values[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return values;
}

std::string first(const std::map<std::string, std::vector<std::string>>& conf, const std::string& key,
                  const std::string& fallback = {}) {
    const auto it = conf.find(key);
    return it == conf.end() || it->second.empty() ? fallback : it->second.front();
}

uint64_t number(const std::string& text, uint64_t fallback) {
    if (text.empty())
        return fallback;
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::set<uint64_t> numbers(const std::string& list) {
    std::set<uint64_t> values;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        values.insert(number(list.substr(start, end - start), 0));
        start = end + 1;
    }
    return values;
}

struct SimStorage {
    Storage info;
    fs::path folder;
    std::optional<uint64_t> used; // the bytes of its files, once walked
};

class SimDevice : public Device {
public:
    bool open(std::string& error) override {
        const char* env = getenv("AFT_MTP_SIM_ROOT");
        if (!env || !*env || !fs::is_directory(env)) {
            error = "no mtp device found";
            return false;
        }
        root_ = env;
        conf_ = readConf(root_ / "sim.conf");
        if (first(conf_, "no_device") == "1") {
            error = "no mtp device found";
            return false;
        }
        for (const std::string& l : conf_["stderr"])
            fprintf(stderr, "%s\n", l.c_str());
        fflush(stderr);
        extraOutput_ = conf_["stdout"];
        latencyMs_ = number(first(conf_, "latency_ms"), 0);
        rate_ = number(first(conf_, "rate"), 0);
        listMs_ = number(first(conf_, "list_ms"), 0);
        listFail_ = first(conf_, "list_fail");
        noRename_ = first(conf_, "no_rename") == "1";
        readOnly_ = first(conf_, "read_only") == "1";
        noRemove_ = {conf_["no_remove"].begin(), conf_["no_remove"].end()};
        goneAt_ = number(first(conf_, "gone_at"), 0);
        hangAt_ = numbers(first(conf_, "hang"));
        hangOn_ = conf_["hang_on"];
        crashAt_ = numbers(first(conf_, "crash"));
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.is_directory() && !entry.is_symlink())
                folders.push_back(entry.path());
        std::sort(folders.begin(), folders.end());
        // Storages without an id in their manifest take the next free one from 65537 on.
        std::set<uint32_t> taken;
        std::vector<std::map<std::string, std::vector<std::string>>> manifests;
        for (const fs::path& folder : folders) {
            manifests.push_back(readConf(fs::path(folder.string() + ".manifest")));
            if (!first(manifests.back(), "id").empty())
                taken.insert(static_cast<uint32_t>(number(first(manifests.back(), "id"), 0)));
        }
        uint32_t nextId = 65537;
        for (size_t i = 0; i < folders.size(); ++i) {
            const auto& manifest = manifests[i];
            SimStorage s;
            s.folder = folders[i];
            if (first(manifest, "id").empty()) {
                while (taken.count(nextId))
                    ++nextId;
                taken.insert(nextId);
                s.info.id = nextId;
            } else {
                s.info.id = static_cast<uint32_t>(number(first(manifest, "id"), 0));
            }
            s.info.description = first(manifest, "description", folders[i].filename().string());
            s.info.label = first(manifest, "label", s.info.description);
            s.info.capacity = number(first(manifest, "capacity"), 1ull << 30);
            storages_.push_back(s);
        }
        return true;
    }

    void beforeCommand(const std::string& line) override {
        // The lines of earlier runs are counted once; from then on each line adds its own. Counting
        // the whole log again before every command made a long batch quadratic in its length.
        if (!loggedLines_)
            loggedLines_ = countLines(root_ / "commands.log");
        {
            std::ofstream log(root_ / "commands.log", std::ios::app);
            log << line << '\n';
        }
        *loggedLines_ += 1 + static_cast<uint64_t>(std::count(line.begin(), line.end(), '\n'));
        const uint64_t count = *loggedLines_;
        if (latencyMs_)
            std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs_));
        if (goneAt_ && count >= goneAt_)
            storages_.clear();
        if (crashAt_.count(count))
            kill(getpid(), SIGKILL);
        bool hangs = hangAt_.count(count) > 0;
        for (const std::string& prefix : hangOn_)
            hangs = hangs || line.starts_with(prefix);
        if (hangs) {
            while (!cancelRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            _exit(143);
        }
    }

    std::vector<Storage> storages() override {
        std::vector<Storage> result;
        for (SimStorage& s : storages_) {
            const uint64_t used = usedBytes(s);
            s.info.freeBytes = used > s.info.capacity ? 0 : s.info.capacity - used;
            result.push_back(s.info);
        }
        return result;
    }

    std::vector<std::string> extraOutput() override { return std::exchange(extraOutput_, {}); }

    std::vector<std::string> deviceInfo() override {
        return {"Device: " + first(conf_, "name", "Simulated Player"),
                "Manufacturer: " + first(conf_, "manufacturer", "kel-vor"),
                "Model: " + first(conf_, "model", "SIM-1"),
                "Serial number: " + first(conf_, "serial", "0000000001"), "Device version: 1.0"};
    }

    bool list(uint32_t storage, uint32_t parent, std::vector<Object>& out, std::string& error) override {
        out.clear();
        const fs::path folder = pathOf(storage, parent, error);
        if (folder.empty())
            return false;
        if (listMs_)
            std::this_thread::sleep_for(std::chrono::milliseconds(listMs_));
        if (!listFail_.empty() && folder.filename() == listFail_) {
            error = "the folder cannot be read";
            return false;
        }
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (!entry.is_symlink() && (entry.is_directory() || entry.is_regular_file()))
                entries.push_back(entry);
        if (ec) {
            error = ec.message();
            return false;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& entry : entries)
            out.push_back(describe(storage, parent, entry));
        return true;
    }

    bool makeFolder(uint32_t storage, uint32_t parent, const std::string& name, Object& made,
                    std::string& error) override {
        const fs::path folder = pathOf(storage, parent, error);
        if (folder.empty() || readOnly(error))
            return false;
        std::error_code ec;
        fs::create_directory(folder / name, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        made = describe(storage, parent, fs::directory_entry(folder / name));
        return true;
    }

    bool sendFile(uint32_t storage, uint32_t parent, const std::string& localPath, const std::string& name,
                  uint64_t size, const Progress& progress, Object& sent, std::string& error) override {
        const fs::path folder = pathOf(storage, parent, error);
        if (folder.empty() || readOnly(error))
            return false;
        SimStorage* s = find(storage);
        const uint64_t used = usedBytes(*s);
        if (used + size > s->info.capacity) {
            error = "not enough free space on the storage";
            return false;
        }
        std::ifstream in(localPath, std::ios::binary);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        if (!in || !out) {
            error = "could not open the file";
            return false;
        }
        const uint64_t chunk = rate_ ? std::max<uint64_t>(1, std::min<uint64_t>(rate_ / 20, 65536)) : 65536;
        std::vector<char> buf(chunk);
        uint64_t done = 0;
        const auto start = std::chrono::steady_clock::now();
        bool ok = progress(0, size);
        while (ok && done < size) {
            in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk, size - done)));
            const auto got = in.gcount();
            if (got <= 0)
                break;
            out.write(buf.data(), got);
            done += static_cast<uint64_t>(got);
            if (rate_) {
                const auto due = start + std::chrono::microseconds(done * 1000000 / rate_);
                std::this_thread::sleep_until(due);
            }
            ok = progress(done, size);
        }
        out.close();
        if (!ok || done != size) {
            std::error_code ec;
            fs::remove(folder / name, ec);
            error = ok ? "short read" : "cancelled";
            return false;
        }
        sent = describe(storage, parent, fs::directory_entry(folder / name));
        s->used = *s->used + sent.size;
        return true;
    }

    bool rename(const Object& object, const std::string& name, std::string& error) override {
        if (readOnly(error))
            return false;
        if (noRename_) {
            error = "renaming is not supported";
            return false;
        }
        const auto it = paths_.find(object.id);
        if (it == paths_.end()) {
            error = "unknown object";
            return false;
        }
        const fs::path target = it->second.parent_path() / name;
        std::error_code ec;
        if (fs::exists(target, ec)) {
            error = "an object of that name exists";
            return false;
        }
        fs::rename(it->second, target, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        it->second = target;
        return true;
    }

    bool remove(const Object& object, std::string& error) override {
        if (readOnly(error))
            return false;
        if (noRemove_.count(object.name)) {
            error = "the player refused to remove it";
            return false;
        }
        const auto it = paths_.find(object.id);
        if (it == paths_.end()) {
            error = "unknown object";
            return false;
        }
        std::error_code ec;
        const uint64_t size = fs::is_regular_file(it->second, ec) ? fs::file_size(it->second, ec) : 0;
        fs::remove(it->second, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        paths_.erase(it);
        if (SimStorage* s = find(object.storageId); s && s->used)
            *s->used -= std::min(*s->used, size);
        return true;
    }

    bool receiveFile(const Object& object, const std::string& localPath, std::string& error) override {
        const auto it = paths_.find(object.id);
        if (it == paths_.end()) {
            error = "unknown object";
            return false;
        }
        std::error_code ec;
        fs::copy_file(it->second, localPath, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        return true;
    }

private:
    bool readOnly(std::string& error) const {
        if (readOnly_)
            error = "the storage is read-only";
        return readOnly_;
    }

    SimStorage* find(uint32_t storage) {
        for (SimStorage& s : storages_)
            if (s.info.id == storage)
                return &s;
        return nullptr;
    }

    fs::path pathOf(uint32_t storage, uint32_t parent, std::string& error) {
        const SimStorage* s = find(storage);
        if (!s) {
            error = "no such storage";
            return {};
        }
        if (parent == kRootFolder)
            return s->folder;
        const auto it = paths_.find(parent);
        if (it == paths_.end()) {
            error = "no such folder";
            return {};
        }
        return it->second;
    }

    // Ids stay the same from run to run: a hash of the storage and the path, moved on when taken.
    Object describe(uint32_t storage, uint32_t parent, const fs::directory_entry& entry) {
        Object o;
        const std::string key = std::to_string(storage) + "/" + entry.path().string();
        uint32_t h = 2166136261u;
        for (unsigned char c : key)
            h = (h ^ c) * 16777619u;
        h &= 0x7fffffffu;
        while (h == 0 || (paths_.count(h) && paths_[h] != entry.path()))
            h = (h + 1) & 0x7fffffffu;
        paths_[h] = entry.path();
        o.id = h;
        o.storageId = storage;
        o.parentId = parent;
        o.name = entry.path().filename().string();
        o.folder = entry.is_directory();
        o.format = o.folder ? kFolderFormat : formatForName(o.name);
        // One stat gives the size and the date: every listing describes each object of the folder.
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) {
            o.size = o.folder ? 0 : static_cast<uint64_t>(st.st_size);
            o.mtime = st.st_mtime;
        }
        return o;
    }

    // The bytes of a storage's files. The folder is walked once per run; the run's own sends and
    // removals then keep the figure, as a player keeps its own count of free space. Walking it
    // again for every copy made each copy of a long batch cost as much as the files already sent.
    static uint64_t usedBytes(SimStorage& s) {
        if (!s.used) {
            uint64_t total = 0;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(s.folder, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file() && !it->is_symlink())
                    total += it->file_size(ec);
            s.used = total;
        }
        return *s.used;
    }

    static uint64_t countLines(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        uint64_t lines = 0;
        char block[65536];
        while (in.read(block, sizeof block) || in.gcount() > 0)
            lines += static_cast<uint64_t>(std::count(block, block + in.gcount(), '\n'));
        return lines;
    }

    fs::path root_;
    std::vector<std::string> extraOutput_;
    std::map<std::string, std::vector<std::string>> conf_;
    std::vector<SimStorage> storages_;
    std::map<uint32_t, fs::path> paths_;
    std::set<uint64_t> hangAt_;
    std::vector<std::string> hangOn_;
    std::set<uint64_t> crashAt_;
    uint64_t latencyMs_ = 0;
    uint64_t rate_ = 0;
    uint64_t listMs_ = 0;
    std::string listFail_;
    bool noRename_ = false;
    bool readOnly_ = false;
    std::set<std::string> noRemove_;
    uint64_t goneAt_ = 0;
    std::optional<uint64_t> loggedLines_; // the lines of commands.log
};

} // namespace

std::unique_ptr<Device> createDevice() {
    return std::make_unique<SimDevice>();
}

} // namespace aft
