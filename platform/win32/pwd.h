#pragma once
// Windows has no user database of this kind; every look-up finds nothing, and the callers
// take their other sources (APPDATA, HOME).
struct passwd {
  char* pw_name;
  char* pw_dir;
};
inline int getpwuid_r(unsigned int, struct passwd*, char*, unsigned long long, struct passwd** found) {
  *found = nullptr;
  return 0;
}
