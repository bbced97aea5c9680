#pragma once

// What the player remembers across launches: the volume and the speed, in an INI file in the
// user's configuration folder (QSettings). A missing, unreadable or corrupt file, and any value
// that is not one the player offers, give the player's defaults; the next change writes a good
// file again.
namespace player_settings {

struct Values {
    int volume = 70;     // 0 to 100, the volume slider's value
    double speed = 1.0;  // one of the speeds the player offers
};

// `speeds`: the speeds on offer; a stored speed that is none of them is not taken.
Values load(const double *speeds, int speed_count);
void save(const Values &values);

}  // namespace player_settings
