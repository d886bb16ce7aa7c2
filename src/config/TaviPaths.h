#pragma once
// Where the program keeps its files: configuration folder, settings file,
// the suite programs' configuration files, data folder, Help folder, curl,
// LibRaw, and version texts. Folders are returned with a trailing "/".

#include <string>
#include <vector>

// The suite programs, in the order in which the running executable is matched.
const std::vector<std::string>& SuitePrograms();

std::string ExeFileName();  // full path of the running executable
std::string ExeDir();       // its folder

std::string ConfigDir();
std::string SettingsFileName();
// Copies the first existing older file to newFile when newFile does not
// exist; returns the older name that was copied, or empty. A failed copy
// throws TTaviError.
std::string MigrateOldFile(const std::string& newFile, const std::vector<std::string>& olds);
std::string SuiteProgramName();
std::string ProgramConfigFile(const std::string& program);    // creates ConfigDir
std::string ProgramConfigSubdir(const std::string& program);  // creates the folder
std::string SiblingConfigDir(const std::string& program);     // creates nothing
std::string DefaultDataDir();
std::string HelpDir();
// The program's guide in the Help folder beside the executable, else in the
// installed doc folder (share/doc/tavianalyser) when only that one exists.
std::string UserGuideFile(const std::string& program);
std::string CurlExecutable();
std::vector<std::string> LibRawCandidates();
std::string PlatformText();
std::string CpuArchText();
std::string ExecutableExtension();
bool IsPackagedApp();

// The text after the embedded "TAVI-FILEVERSION:" marker, trimmed; empty
// when the file is missing or has no marker.
std::string FileVersionOf(const std::string& path);
std::string OwnVersion();
// What --version prints: program + " " + the release (the FileVersion without
// its build number, the packages' version) + " (file version " + OwnVersion + ")".
std::string VersionLine(const std::string& program);
