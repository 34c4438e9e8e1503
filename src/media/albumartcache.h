#pragma once
// The album-art cache as a whole: the "folder.jpg" covers the library scan makes once per artist
// and album and every sync copies from. Covers are made at the size the user chose; after the
// size changes the user may clear the cache so the next sync makes them again.

namespace core {
class AppContext;
}

namespace media {

class AlbumArtCache {
public:
    explicit AlbumArtCache(core::AppContext& ctx) : ctx_(ctx) {}

    // Removes the cache folder with everything below it. Links inside it are removed as links:
    // what they point at is not the cache's and stays. Every failure is ignored (a cache that
    // is not there is already clear); the next sync makes every cover again.
    void clearAlbumArtCache();

    // After the cover size has changed: asks whether to clear the cache, and clears it on "Yes".
    // From any thread; off the main thread it waits until the user has answered.
    void askToResetArtworkCache();

    // The launch's one-time wipe of covers made by an older program revision: clears the cache
    // when `lastAlbumCodeRev` is below the current revision and records the current one.
    void clearOnceForCodeRevision();
    static constexpr int currentAlbumCodeRev = 3;

private:
    core::AppContext& ctx_;
};

} // namespace media
