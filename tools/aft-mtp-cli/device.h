#pragma once
// What the command reader needs of a player: its storages, a description, the objects of a
// folder, and making folders, sending files and removing objects. The libmtp device and the
// simulated device implement it; the commands and their output live in the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace aft {

constexpr uint32_t kRootFolder = 0xFFFFFFFFu;
constexpr uint16_t kFolderFormat = 0x3001;

struct Storage {
    uint32_t id = 0;
    std::string label;
    std::string description;
    uint64_t capacity = 0;
    uint64_t freeBytes = 0;
};

struct Object {
    uint32_t id = 0;
    uint32_t storageId = 0;
    uint32_t parentId = kRootFolder;
    bool folder = false;
    uint16_t format = 0x3000;
    uint64_t size = 0;
    int64_t mtime = 0; // seconds since the epoch; 0 when the player gives none
    std::string name;
};

// Called during a transfer with the bytes sent and the total; answering false cancels it.
using Progress = std::function<bool(uint64_t done, uint64_t total)>;

class Device {
public:
    virtual ~Device() = default;
    // Connects to the first player found. On failure the error is what the user sees.
    virtual bool open(std::string& error) = 0;
    // Every command line passes here before it runs (the simulator logs it and applies its knobs).
    virtual void beforeCommand(const std::string& /*line*/) {}
    // Lines the device wants printed before the first reply (the simulator's knob for clients
    // that announce themselves).
    virtual std::vector<std::string> extraOutput() { return {}; }
    virtual std::vector<Storage> storages() = 0;
    virtual std::vector<std::string> deviceInfo() = 0;
    virtual bool list(uint32_t storage, uint32_t parent, std::vector<Object>& out, std::string& error) = 0;
    virtual bool makeFolder(uint32_t storage, uint32_t parent, const std::string& name, Object& made,
                            std::string& error) = 0;
    // On success, sent describes the new object.
    virtual bool sendFile(uint32_t storage, uint32_t parent, const std::string& localPath,
                          const std::string& name, uint64_t size, const Progress& progress, Object& sent,
                          std::string& error) = 0;
    // Renames a file in its folder.
    virtual bool rename(const Object& object, const std::string& name, std::string& error) = 0;
    virtual bool remove(const Object& object, std::string& error) = 0;
    // Copies a file of the player to a local path.
    virtual bool receiveFile(const Object& object, const std::string& localPath, std::string& error) = 0;
};

std::unique_ptr<Device> createDevice();

// Set by SIGTERM: a transfer or a wait in progress gives up at its next step.
bool cancelRequested();

} // namespace aft
