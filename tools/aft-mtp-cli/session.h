#pragma once
// The commands of the client and the exact lines it prints for them. The application parses
// these lines, so their form is a contract:
//   storage-list     "ID volume: LABEL, description: DESCRIPTION" per storage
//   storage-info ID  "used U (P%), free F bytes of C"
//   device-info      free text
//   lsext-r          "OBJECT STORAGE FORMAT SIZE yyyy-MM-dd HH:mm:ss PATH " per object, parents first
//   put LOCAL NAME   ":progress LOCAL DONE TOTAL" lines, the last with DONE = TOTAL
//   get NAME LOCAL   the player's file NAME of the current folder copied to LOCAL; nothing printed
//   with -i, after each put and rm: ":done" when carried out, ":failed" when not, so that the
//   application knows which of a batch's copies and deletes the player got
// A PATH that holds a control character or begins or ends with a space is escaped ("\\", "\n",
// "\r", "\t", "\xHH"), and its line ends in "\" instead of the space.
// Errors go to standard error; nothing else is printed on standard output.

#include "device.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace aft {

class Session {
public:
    // Refused: the player answered, and it has no such object or would not remove it; the player
    // itself is still there. Failed: anything else, the player or its storage out of reach included.
    enum class Outcome { Ok, Failed, Refused, Skipped, Quit };

    Session(Device& device, FILE* out, FILE* err, bool batch);

    Outcome run(const std::string& line);

private:
    struct Folder {
        uint32_t id;
        std::string name;
    };

    Outcome runLine(const std::string& line);
    bool ensureOpen();
    void fail(const std::string& message);
    // Prints a line of output; unless told otherwise, flushes it at once.
    void line(const std::string& text, bool flush = true);
    // A put or rm carried out, in batch mode.
    void done();

    Outcome storageList();
    Outcome storageInfo(const std::vector<std::string>& words);
    Outcome deviceInfo();
    Outcome selectStorage(const std::vector<std::string>& words);
    Outcome listRecursive();
    Outcome makePath(const std::vector<std::string>& words);
    Outcome changeFolder(const std::vector<std::string>& words);
    Outcome put(const std::vector<std::string>& words);
    Outcome removeObject(const std::vector<std::string>& words);
    Outcome getFile(const std::vector<std::string>& words);

    bool needStorage();
    std::optional<Object> findChild(uint32_t parent, const std::string& name, bool* listFailed = nullptr);
    // The child of that name, or of that name without case.
    static std::optional<Object> named(const std::vector<Object>& children, const std::string& name);
    // Splits a player path into names; "" and "." are dropped, ".." is refused.
    std::optional<std::vector<std::string>> pathNames(const std::string& path);
    bool validName(const std::string& name);
    // The names of the one path argument of mkpath and cd, with a storage selected.
    std::optional<std::vector<std::string>> pathArgument(const std::vector<std::string>& words,
                                                         const char* usage);
    bool walk(uint32_t parent, const std::string& prefix, int depth);
    static std::string spareName(const std::vector<Object>& children, const std::string& tag,
                                 const std::string& name, const std::string& avoid);

    Device& device_;
    FILE* out_;
    FILE* err_;
    bool batch_;
    bool opened_ = false;
    std::optional<uint32_t> storage_;
    std::vector<Folder> cwd_;
    // In batch mode a failed storage, cd or mkpath leaves the place of the following put and rm
    // lines unknown; they are skipped until a storage line or an absolute cd succeeds again. A
    // relative cd does not count: it would start from the folder the failed line meant to leave.
    bool placeKnown_ = true;
};

} // namespace aft
