// What nasfinder-shares does to itself before it talks to a box: the client
// library parses whatever the box sends, so the process that runs it holds
// no privilege and can make few system calls.
//
// Why in the helper and not in the runner's child before exec: a front end
// started as root has given up every capability by the time it asks a box
// (finder::Finder), so its runner's child could not leave root, while the
// exec can give the helper root's capabilities back for that (Runner.h);
// the drop also holds however the helper is started (by hand under sudo);
// the helper is single-threaded when it starts (the runner's child is a fork
// of a multithreaded front end, where a user lookup is not safe); and the
// helper may sit in a build tree that the user nobody cannot enter. The
// dynamic loader and the libraries' constructors run as the caller; nothing
// the box sends is read before DropRoot has returned.
//
// Both are called from the helper's only thread (the filter also covers any
// thread a sanitizer's runtime started), in this order, once.
#pragma once

#include <string>

namespace details {

// Started as root (a real, effective or saved user id 0): becomes the user
// nobody (its ids from the password file, else 65534) with no supplementary
// group, and checks it: every user and group id changed, no group left, and
// no way back to root. Otherwise does nothing. False with `error` set when a
// step failed (the process must then not go on).
bool DropRoot(std::string& error);

// Installs the system-call filter on every thread of the process, for good
// (a child inherits it). Allowed: what the client library needs to ask a box
// and what the C library and the sanitizers' runtimes need (memory, files
// opened for reading only, IPv4/IPv6/local/netlink sockets, polling, time,
// signals to itself, threads). The calls that would leave the process's bounds kill it: exec,
// ptrace and process_vm_*, mount and the new mount calls, module loading,
// kexec, bpf, namespaces (unshare, setns, clone with a namespace flag),
// keyctl, io_uring (which would bypass the filter), any change of user,
// group or capability, and the like. Anything else fails with ENOSYS, as on
// a kernel without it (the C library then falls back: clone3 to clone).
// False with `error` set when the filter could not be installed.
bool InstallSyscallFilter(std::string& error);

}  // namespace details
