#pragma once
// The program's side of the shared frame ring (video_frame_ring.h): it makes the memory, hands its
// descriptor to the engine it starts, and reads the frames that the engine's VideoFrame lines announce.
#include <QtGlobal>

#include <cstdint>
#include <functional>

// One I420 picture in the ring, valid only inside TVideoFrames::Read's callback.
struct TI420View {
    const unsigned char* Planes[3];
    int Strides[3];
    int Width;
    int Height;
};

class TVideoFrames {
public:
    // Makes the shared memory; Valid() says whether that worked.
    TVideoFrames();
    ~TVideoFrames();
    TVideoFrames(const TVideoFrames&) = delete;
    TVideoFrames& operator=(const TVideoFrames&) = delete;

    bool Valid() const { return FMemory != nullptr; }
    // The descriptor the engine gets (close-on-exec here; only the engine's start clears it in the child).
    int Descriptor() const { return FFd; }

    // Hands frame `frame` to `use` straight from the shared memory, if the ring still holds it. False when
    // it is gone or was being overwritten while `use` read it (then whatever `use` made of it is to be dropped).
    bool Read(quint64 frame, const std::function<void(const TI420View&)>& use) const;

    // The newest frame the engine has written (0 for none).
    quint64 Latest() const;

    // For tests and benchmarks that stand in for the engine: the memory as the engine maps it.
    void* Memory() const { return FMemory; }

private:
    int FFd = -1;
    void* FMemory = nullptr;
};
