/*
 * Answers shared questions about the configuration: how many door entries count, and which door
 * phones show SIP video.
 */
#include "config/config_model.h"

TConfig Config;

bool ShowsSipVideo(const TDoor& door) {
    return door.PictureSource == TPictureSource::SipVideo ||
           (door.PictureSource == TPictureSource::HttpCamera && door.DoorPhoneIP.trimmed().isEmpty());
}

bool AnyDoorShowsSipVideo(const TConfig& config) {
    for (int i = 0; i < DoorCount(config); ++i)
        if (ShowsSipVideo(config.Door[i]))
            return true;
    return false;
}

// Example: Doors = -3 gives 0, 150 gives 100.
int DoorCount(const TConfig& config) {
    return config.Doors < 0 ? 0 : (config.Doors > DoorsMax ? DoorsMax : config.Doors);
}
