#pragma once
// The pseudo-terminal that stands in for the target's serial port, and the symbolic link
// that gives it a stable name.
#include <string>
#include <vector>

class SimPty {
 public:
  SimPty();  // throws std::system_error
  ~SimPty();
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  int Master() const { return master_; }
  const std::string& DevicePath() const { return path_; }
  // The far end goes away: the PC's port hangs up.
  void CloseMaster();

  // Notices of the PC opening and closing the device; -1 when the kernel gives none.
  int WatchFd() const { return watch_; }
  enum class PortChange { Opened, Closed };
  // Reads the pending notices and returns when the device went from unused to used by
  // someone other than the simulator, and back.
  std::vector<PortChange> ReadPortChanges();
  bool PortInUse() const { return foreignOpens_ > 0; }

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  std::string path_;
  int foreignOpens_ = 0;
};

// PATH -> device for the life of the object. An existing symbolic link is replaced (a
// simulator that was killed leaves one behind); anything else at PATH is left alone.
class DeviceLink {
 public:
  DeviceLink(std::string path, std::string device);  // throws std::runtime_error
  ~DeviceLink();  // removes the link if it still points to the device
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  void Remove();

 private:
  std::string path_;
  std::string device_;
};
