#pragma once
// How each evaluation module's set file carries an instrument profile: the
// module's own sections and keys, their conversions, and what a take-over
// keeps of the job's profile.

#include <string>
#include <string_view>

#include "common/TaviTypes.h"
#include "config/TaviProfile.h"

class TTaviIniFile;

// The section that holds "Count" of the images ("Set" for Ronchi, else "Images").
std::string SetImagesSection(TTaviModuleId module);

// Writes the module's profile keys over whatever the section holds.
void WriteSetProfile(TTaviIniFile& ini, TTaviModuleId module, const TTaviProfile& profile);
// Reads the module's profile keys into profile; missing or unreadable keys
// give the module's defaults.
void ReadSetProfile(const TTaviIniFile& ini, TTaviModuleId module, TTaviProfile& profile);

// True for a (section, key) pair the module's profile is read from.
bool IsProfileKey(TTaviModuleId module, std::string_view section, std::string_view key);

// The profile a job keeps after taking over a set: the set's values, with the
// job's name and the fields the module's set cannot carry.
TTaviProfile ProfileAfterTakeOver(const TTaviProfile& set, TTaviModuleId module,
                                  const TTaviProfile& old);
