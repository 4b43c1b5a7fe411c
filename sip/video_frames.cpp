/*
 * Creates an anonymous shared-memory file of the ring's full size, maps it shared and lays out the
 * ring header, so an engine given the descriptor maps the very same pages. Read hands its callback
 * pointers straight into one slot, then loads the slot's sequence word again: this is the reader
 * half of the sequence lock. If any step of the constructor fails, Latest returns 0 and Read
 * returns false.
 */
#include "sip/video_frames.h"

#include "sip/video_frame_ring.h"

#include <sys/mman.h>
#include <unistd.h>

namespace ring = video_frame_ring;

TVideoFrames::TVideoFrames() {
    // Anonymous memory that only the engine (through the inherited descriptor) and this process see: no
    // name for another program to open, nothing left behind by a crash.
    const int fd = ::memfd_create("qorin-video-frames", MFD_CLOEXEC);
    if (fd < 0)
        return;
    // Each failure closes the descriptor and leaves FFd at -1 and FMemory null, so Valid() reports
    // false.
    if (::ftruncate(fd, static_cast<off_t>(ring::TotalBytes)) != 0) {
        ::close(fd);
        return;
    }
    void* memory = ::mmap(nullptr, ring::TotalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return;
    }
    ring::Initialize(memory);
    FFd = fd;
    FMemory = memory;
}

TVideoFrames::~TVideoFrames() {
    if (FMemory)
        ::munmap(FMemory, ring::TotalBytes);
    if (FFd >= 0)
        ::close(FFd);
}

quint64 TVideoFrames::Latest() const {
    return FMemory ? ring::HeaderOf(FMemory)->latest.load(std::memory_order_acquire) : 0;
}

bool TVideoFrames::Read(quint64 frame, const std::function<void(const TI420View&)>& use) const {
    if (!FMemory || frame == 0)
        return false;
    const std::uint32_t slot = ring::SlotOf(frame);
    const ring::SlotHeader* header = ring::SlotHeaderOf(FMemory, slot);
    const std::uint64_t before = header->sequence.load(std::memory_order_acquire);
    // Example: frame 5 lives in slot 5 % 3 = 2 and counts only while that slot's word is 10; an
    // odd word, or twice another frame's number, fails here.
    if (before != 2 * frame)
        return false; // overwritten by a newer frame, or being written
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    // The size comes from shared memory, so it is bounded by the slot's maximum before any plane
    // pointer is derived from it.
    if (width == 0 || height == 0 || width > ring::MaxWidth || height > ring::MaxHeight)
        return false;
    const unsigned char* y = ring::PixelsOf(FMemory, slot);
    const unsigned char* u = y + std::size_t(width) * height;
    const int chromaWidth = int((width + 1) / 2);
    // For 1921 x 1081 the chroma planes are 961 x 541, so V starts 961 * 541 bytes after U.
    const unsigned char* v = u + std::size_t(chromaWidth) * ((height + 1) / 2);
    use({{y, u, v}, {int(width), chromaWidth, chromaWidth}, int(width), int(height)});
    // The fence keeps the reads made inside `use` before the second load; a changed word means the
    // engine began rewriting the slot meanwhile.
    std::atomic_thread_fence(std::memory_order_acquire);
    return header->sequence.load(std::memory_order_relaxed) == before;
}
