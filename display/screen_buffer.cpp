/*
 * Defines the zero-initialised pixel storage and points Screen past its leading guard rows.
 */
#include "display/screen.h"

std::uint16_t ScreenStorage[kScreenStorageRows * kScreenPitch];
std::uint16_t* const Screen = ScreenStorage + kScreenGuardRows * kScreenPitch;
