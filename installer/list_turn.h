// Installers in one game directory take turns on the module list.
//
// Two sysops (or a sysop and a script) may run kelvarn-install in the same directory at
// once. Each install and each removal holds an advisory lock (flock) on the list for
// its few calls, so a removal's rewrite never meets another installer's: no file is
// added for it (the host game and other machines see only the list). The lock belongs
// to its open file description, so no other open or close of the list drops it, and
// the kernel drops it when the installer dies.
//
// A removal replaces the list by a rename, so a turn taken on the file the name referred
// to while waiting may be a turn on the old list: after taking it, the name is looked
// at again, and the lock is taken anew on the list the name now refers to.
#pragma once

// Holds the turn for one scope, or nothing when there is no list to lock (none yet, one
// that cannot be opened, no regular file) or its file system has no such locks: then
// the operation goes on as it would alone and meets what it meets. Waits in 50 ms steps
// while another installer has the turn; after 10 s in all the program ends with 33.
class ListTurn {
 public:
  ListTurn();
  ~ListTurn();
  ListTurn(const ListTurn&) = delete;
  ListTurn& operator=(const ListTurn&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The turn on a list this installer has just created (fd stays the caller's and holds
// the turn until it is closed). Another installer may have opened the new list and taken
// the turn first: this waits for it like any other turn.
void TakeTurnOnNewList(int fd);
