#pragma once
// The files one command line names in different roles (the container, the settings, the log,
// the report, a pack's inputs and output). Two roles on one file would destroy it: the log
// deletes what it replaces, the report appends to it, pack renames over it.
#include <string>
#include <vector>

struct PathRole {
  std::string role;  // how the user named it: "--log", "the settings file", "FILE.fwc"
  std::string path;
};

// "" when every path names a file of its own; else a sentence naming the first two roles that
// share one. A file that exists is known by device and inode (a link, a second hard link or
// "./x" leads to the same file); one that does not exist yet by the device and inode of the
// folder it would be created in, links on the way followed ("lnk/.." is the folder above the
// link's target), and its name there, without regard to case on Windows.
std::string SharedPathProblem(const std::vector<PathRole>& roles);
