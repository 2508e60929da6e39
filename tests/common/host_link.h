#pragma once
// Links made by the host system, for tests that meet a link the platform
// layer cannot make. Under Wine, Win32 cannot make a link (junctions are
// refused, CreateSymbolicLinkW reports success and makes nothing), but a
// Unix symbolic link in a Wine drive is what a Windows program there sees
// as a junction: these helpers make and remove one with the host's own
// ln and rm. Elsewhere they do nothing and say so.
#include "platform/wide_string.h"

// True when the program runs under Wine.
bool RunningUnderWine();

// Makes `linkPath` a Unix symbolic link to the directory `targetPath`.
// False when not under Wine or when it fails.
bool PlantHostLink(const WideString& linkPath, const WideString& targetPath);

// Removes a link made by PlantHostLink (the link only).
void RemoveHostLink(const WideString& linkPath);
