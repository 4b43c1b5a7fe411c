#pragma once
// The ring notification in the main window: shown when a door phone rings while the window is out of sight,
// closed when the ringing is over, and its actions run as the call button and the door buttons do.
class TForm_Main;
struct TCallServices;

// Wraps the services' RestoreApplication (the window's state is read before it comes back) and sets RingEnded.
void WireRingNotification(TForm_Main& form, TCallServices& services);
