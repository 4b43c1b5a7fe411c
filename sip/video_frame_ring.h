#pragma once
// The shared memory through which the engine hands the decoded SIP video of a call to the program: a header
// and a small ring of frame slots, each holding one I420 picture. The program makes the memory and gives it
// to the engine; the engine writes each decoded frame into the next slot and then announces it with one
// VideoFrame line (engine_protocol.h). No pixel travels through the text pipe, and no window is involved.
//
// Each slot's sequence word is odd while the engine writes the slot and the frame's number times two once
// it is complete (a sequence lock): the program reads without a lock and checks the word again afterwards,
// so a slot that the engine overwrote meanwhile is noticed and dropped. Plain C++, for both sides.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace video_frame_ring {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the ring's words are shared between processes");

inline constexpr char Magic[8] = {'Q', 'V', 'F', 'R', 'I', 'N', 'G', '1'};
inline constexpr std::uint32_t SlotCount = 3;
// Door phones send up to full HD; a larger frame is not written.
inline constexpr std::uint32_t MaxWidth = 1920;
inline constexpr std::uint32_t MaxHeight = 1088;
inline constexpr std::size_t HeaderBytes = 64;
inline constexpr std::size_t SlotHeaderBytes = 64;

// The pixel bytes of an I420 picture: the full-size Y plane, then U and V at half width and height (rounded up).
constexpr std::size_t PictureBytes(std::uint32_t width, std::uint32_t height) {
    const std::size_t chroma = std::size_t((width + 1) / 2) * ((height + 1) / 2);
    return std::size_t(width) * height + 2 * chroma;
}

inline constexpr std::size_t SlotBytes = SlotHeaderBytes + PictureBytes(MaxWidth, MaxHeight);
inline constexpr std::size_t TotalBytes = HeaderBytes + SlotCount * SlotBytes;

struct Header {
    char magic[8];
    std::uint32_t slotCount;
    std::uint32_t maxWidth;
    std::uint32_t maxHeight;
    std::uint32_t reserved;
    std::atomic<std::uint64_t> latest; // number of the newest complete frame; 0 before the first
};
static_assert(sizeof(Header) <= HeaderBytes);

struct SlotHeader {
    std::atomic<std::uint64_t> sequence; // odd: being written; even: 2 x the number of the frame it holds
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(SlotHeader) <= SlotHeaderBytes);

// Frame n (from 1) goes into slot n % SlotCount.
inline std::uint32_t SlotOf(std::uint64_t frame) {
    return std::uint32_t(frame % SlotCount);
}

inline Header* HeaderOf(void* memory) {
    return static_cast<Header*>(memory);
}

inline SlotHeader* SlotHeaderOf(void* memory, std::uint32_t slot) {
    return reinterpret_cast<SlotHeader*>(static_cast<unsigned char*>(memory) + HeaderBytes + slot * SlotBytes);
}

inline unsigned char* PixelsOf(void* memory, std::uint32_t slot) {
    return static_cast<unsigned char*>(memory) + HeaderBytes + slot * SlotBytes + SlotHeaderBytes;
}

// The program, on fresh (zeroed) memory of TotalBytes.
inline void Initialize(void* memory) {
    Header* header = new (memory) Header{};
    std::memcpy(header->magic, Magic, sizeof Magic);
    header->slotCount = SlotCount;
    header->maxWidth = MaxWidth;
    header->maxHeight = MaxHeight;
    for (std::uint32_t slot = 0; slot < SlotCount; ++slot)
        new (SlotHeaderOf(memory, slot)) SlotHeader{};
}

// The engine, before it writes: memory of `size` bytes that the program laid out for this very layout.
inline bool Matches(const void* memory, std::size_t size) {
    const auto* header = static_cast<const Header*>(memory);
    return size >= TotalBytes && std::memcmp(header->magic, Magic, sizeof Magic) == 0 &&
           header->slotCount == SlotCount && header->maxWidth == MaxWidth && header->maxHeight == MaxHeight;
}

} // namespace video_frame_ring
