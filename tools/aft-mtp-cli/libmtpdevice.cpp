// The real player, through libmtp. The first MTP device found is used.
#include "device.h"

#include <libmtp.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace aft {
namespace {

// Turns libmtp's linked lists, C strings and error stack into the types of the Device interface.
// open() must succeed first: the other calls use the device handle, and deviceInfo() also the raw
// entry, without checking them. After that, existing objects are addressed by id alone, so an
// Object whose name has since changed still reaches the same file. On sending, the type comes from
// the name's extension; on listing, the library's type is turned into the format code that the
// session prints.
uint16_t formatCode(LIBMTP_filetype_t type) {
    switch (type) {
    case LIBMTP_FILETYPE_FOLDER:
        return kFolderFormat;
    case LIBMTP_FILETYPE_WAV:
        return 0x3008;
    case LIBMTP_FILETYPE_MP3:
        return 0x3009;
    case LIBMTP_FILETYPE_TEXT:
        return 0x3004;
    case LIBMTP_FILETYPE_HTML:
        return 0x3005;
    case LIBMTP_FILETYPE_JPEG:
        return 0x3801;
    case LIBMTP_FILETYPE_PNG:
        return 0x380b;
    case LIBMTP_FILETYPE_WMA:
        return 0xb901;
    case LIBMTP_FILETYPE_OGG:
        return 0xb902;
    case LIBMTP_FILETYPE_AAC:
        return 0xb903;
    case LIBMTP_FILETYPE_FLAC:
        return 0xb906;
    case LIBMTP_FILETYPE_MP4:
    case LIBMTP_FILETYPE_M4A:
        return 0xb982;
    case LIBMTP_FILETYPE_PLAYLIST:
        return 0xba11;
    // Types without a case of their own, the unknown one included, get the same code as a default
    // Object.
    default:
        return 0x3000;
    }
}

// Only the text after the last dot counts, in any case: "Song.MP3" gives "mp3", while "a.tar.gz"
// gives "gz", which is not in the table and so is sent as unknown. A name without a dot looks up
// the empty string and ends up unknown too.
LIBMTP_filetype_t typeForName(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, LIBMTP_filetype_t> types = {
        {"mp3", LIBMTP_FILETYPE_MP3}, {"wav", LIBMTP_FILETYPE_WAV},  {"m4a", LIBMTP_FILETYPE_M4A},
        {"mp4", LIBMTP_FILETYPE_MP4}, {"aac", LIBMTP_FILETYPE_AAC},  {"flac", LIBMTP_FILETYPE_FLAC},
        {"ogg", LIBMTP_FILETYPE_OGG}, {"jpg", LIBMTP_FILETYPE_JPEG}, {"jpeg", LIBMTP_FILETYPE_JPEG},
        {"png", LIBMTP_FILETYPE_PNG}, {"txt", LIBMTP_FILETYPE_TEXT}};
    const auto it = types.find(ext);
    return it == types.end() ? LIBMTP_FILETYPE_UNKNOWN : it->second;
}

// Takes ownership of a string the library allocated: it is copied, then freed. A null becomes an
// empty string, and freeing null does nothing.
std::string take(char* text) {
    std::string s = text ? text : "";
    free(text);
    return s;
}

// The two sides count the opposite way: Progress answers true to go on, libmtp goes on at 0 and
// cancels at anything else. The data pointer is the caller's Progress, which has to outlive the
// transfer.
int onProgress(uint64_t const sent, uint64_t const total, void const* const data) {
    const auto* progress = static_cast<const Progress*>(data);
    return (*progress)(sent, total) ? 0 : 1;
}

class LibmtpDevice : public Device {
public:
    ~LibmtpDevice() override {
        if (device_)
            LIBMTP_Release_Device(device_);
        // The raw list comes from the library's malloc, hence free; it is still null if open()
        // never ran.
        free(raw_);
    }

    bool open(std::string& error) override {
        LIBMTP_Init();
        int count = 0;
        const LIBMTP_error_number_t rc = LIBMTP_Detect_Raw_Devices(&raw_, &count);
        if (rc != LIBMTP_ERROR_NONE || count < 1 || !raw_) {
            error = "no mtp device found";
            return false;
        }
        // Uncached, so opening does not read the whole object tree first;
        // LIBMTP_Get_Files_And_Folders, which list() relies on, is meant for devices opened this
        // way.
        device_ = LIBMTP_Open_Raw_Device_Uncached(&raw_[0]);
        if (!device_) {
            error = "no mtp device found";
            return false;
        }
        return true;
    }

    std::vector<Storage> storages() override {
        std::vector<Storage> result;
        // Asks the player again on each call, so the free space is current. Any nonzero answer
        // gives an empty list, with no error passed to the caller.
        if (LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
            errors();
            return result;
        }
        // These entries belong to the device handle: copy from them, do not free them.
        for (LIBMTP_devicestorage_t* s = device_->storage; s; s = s->next) {
            Storage st;
            st.id = s->id;
            st.label = s->VolumeIdentifier ? s->VolumeIdentifier : "";
            st.description = s->StorageDescription ? s->StorageDescription : "";
            st.capacity = s->MaxCapacity;
            st.freeBytes = s->FreeSpaceInBytes;
            result.push_back(st);
        }
        return result;
    }

    std::vector<std::string> deviceInfo() override {
        std::vector<std::string> lines;
        const auto& entry = raw_[0].device_entry;
        char ids[64];
        snprintf(ids, sizeof ids, "Vendor ID: 0x%04x, Product ID: 0x%04x", entry.vendor_id, entry.product_id);
        lines.push_back("Device: " + take(LIBMTP_Get_Friendlyname(device_)));
        lines.push_back("Manufacturer: " + take(LIBMTP_Get_Manufacturername(device_)));
        lines.push_back("Model: " + take(LIBMTP_Get_Modelname(device_)));
        lines.push_back("Serial number: " + take(LIBMTP_Get_Serialnumber(device_)));
        lines.push_back("Device version: " + take(LIBMTP_Get_Deviceversion(device_)));
        lines.push_back(ids);
        uint8_t level = 0, max = 0;
        // The level is scaled to the player's own maximum, so 3 of 4 prints 75%. A maximum of 0
        // would divide by zero, and such a player simply gets no battery line.
        if (LIBMTP_Get_Batterylevel(device_, &max, &level) == 0 && max > 0)
            lines.push_back("Battery level: " + std::to_string(level * 100 / max) + "%");
        else
            LIBMTP_Clear_Errorstack(device_);
        return lines;
    }

    bool list(uint32_t storage, uint32_t parent, std::vector<Object>& out, std::string& error) override {
        out.clear();
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(device_, storage, parent);
        const std::string stacked = errors();
        // An empty folder and a failed listing both come back as null; only a text on the error
        // stack tells them apart. If entries did arrive, they are used despite any error.
        if (!files && !stacked.empty()) {
            error = stacked;
            return false;
        }
        for (LIBMTP_file_t* f = files; f;) {
            Object o;
            o.id = f->item_id;
            o.storageId = f->storage_id;
            o.parentId = f->parent_id;
            o.folder = f->filetype == LIBMTP_FILETYPE_FOLDER;
            o.format = formatCode(f->filetype);
            o.size = o.folder ? 0 : f->filesize;
            o.mtime = static_cast<int64_t>(f->modificationdate);
            o.name = f->filename ? f->filename : "";
            out.push_back(std::move(o));
            // The link has to be read before the entry holding it is destroyed.
            LIBMTP_file_t* next = f->next;
            LIBMTP_destroy_file_t(f);
            f = next;
        }
        return true;
    }

    bool makeFolder(uint32_t storage, uint32_t parent, const std::string& name, Object& made,
                    std::string& error) override {
        // The library takes a writable char*, so it gets a copy and the caller's name stays
        // untouched.
        std::string copy = name;
        const uint32_t id =
            LIBMTP_Create_Folder(device_, copy.data(), parent == kRootFolder ? 0 : parent, storage);
        // No object has id 0; here it means the folder was not made.
        if (id == 0) {
            error = errors();
            return false;
        }
        made = Object{};
        made.id = id;
        made.storageId = storage;
        made.parentId = parent;
        made.folder = true;
        made.format = kFolderFormat;
        made.name = name;
        return true;
    }

    bool sendFile(uint32_t storage, uint32_t parent, const std::string& localPath, const std::string& name,
                  uint64_t size, const Progress& progress, Object& sent, std::string& error) override {
        LIBMTP_file_t* file = LIBMTP_new_file_t();
        // LIBMTP_destroy_file_t frees the name, so it must be a heap copy of its own.
        file->filename = strdup(name.c_str());
        file->filesize = size;
        file->filetype = typeForName(name);
        // Sending and folder creation name the root 0, while listing takes kRootFolder. The Object
        // handed back keeps the caller's value, so it can be used for listing again.
        file->parent_id = parent == kRootFolder ? 0 : parent;
        file->storage_id = storage;
        const int rc = LIBMTP_Send_File_From_File(device_, localPath.c_str(), file, onProgress, &progress);
        // The library writes the new object's id into this struct, so it is read before the struct
        // is destroyed.
        const uint32_t id = file->item_id;
        const LIBMTP_filetype_t type = file->filetype;
        LIBMTP_destroy_file_t(file);
        if (rc != 0) {
            error = cancelRequested() ? std::string("cancelled") : errors();
            return false;
        }
        sent = Object{};
        sent.id = id;
        sent.storageId = storage;
        sent.parentId = parent;
        sent.format = formatCode(type);
        sent.size = size;
        sent.name = name;
        return true;
    }

    bool rename(const Object& object, const std::string& name, std::string& error) override {
        // The library renames through a file record, so a fresh one is fetched by id; the given
        // Object is not updated.
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(device_, object.id);
        if (!file) {
            error = errors();
            if (error.empty())
                error = "unknown object";
            return false;
        }
        const int rc = LIBMTP_Set_File_Name(device_, file, name.c_str());
        LIBMTP_destroy_file_t(file);
        if (rc != 0) {
            error = errors();
            if (error.empty())
                error = "renaming refused";
            return false;
        }
        return true;
    }

    bool remove(const Object& object, std::string& error) override {
        // Does not look for children: Session::removeObject checks that a folder is empty before
        // calling this.
        if (LIBMTP_Delete_Object(device_, object.id) != 0) {
            error = errors();
            return false;
        }
        return true;
    }

    bool receiveFile(const Object& object, const std::string& localPath, std::string& error) override {
        // No progress callback is passed, so a cancel is not noticed during the copy; the alarm
        // set in main.cpp ends the process instead.
        if (LIBMTP_Get_File_To_File(device_, object.id, localPath.c_str(), nullptr, nullptr) != 0) {
            error = errors();
            if (error.empty())
                error = "the player would not send it";
            return false;
        }
        return true;
    }

private:
    // Collects the library's error stack as one text and clears it.
    std::string errors() {
        std::string text;
        // Entries are joined in stack order, "a" and "b" giving "a; b". The text is copied before
        // the stack is cleared, as clearing frees the entries.
        for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(device_); e; e = e->next) {
            if (!text.empty())
                text += "; ";
            text += e->error_text ? e->error_text : "error";
        }
        LIBMTP_Clear_Errorstack(device_);
        return text;
    }

    // Owned array filled by open(); its first entry must outlive opening, since deviceInfo() reads
    // the vendor and product ids from it.
    LIBMTP_raw_device_t* raw_ = nullptr;
    LIBMTP_mtpdevice_t* device_ = nullptr;
};

} // namespace

// Nothing touches the player until open() is called, so creating the device cannot fail for want
// of one.
std::unique_ptr<Device> createDevice() {
    return std::make_unique<LibmtpDevice>();
}

} // namespace aft
