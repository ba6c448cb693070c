// Least privilege for the programs that host the engine.
//
// The broadcast search binds UDP port 67, which an ordinary user may do only
// with the cap_net_bind_service capability (granted to the installed
// programs). Nothing after that bind needs a capability, so a host calls
// DropAllCapabilities once search_dll_init has returned: from then on no
// thread of the process, a receive thread in the middle of parsing a hostile
// datagram included, holds one.
//
// Linux keeps capability sets per thread, so dropping them in the calling
// thread alone would leave every receive thread (and a toolkit's own
// threads) with theirs. Each other thread is therefore asked, by a signal of
// its own, to clear its sets too; the call returns when every thread has, or
// after two seconds. A thread that blocks the signal (avahi's poll thread
// blocks them all) cannot be reached and keeps its sets: call this before
// such a thread exists (finder::Finder does), so that it inherits none.
#pragma once

#include <string>

// Empties the effective, permitted and inheritable capability sets of every
// thread of the process (the ambient set follows the permitted one). Call it
// from any thread, once, while no other thread is being created or ended by
// the caller. Returns false with `error` set when a thread could not be
// reached within two seconds (it blocks the signal and keeps its
// capabilities) or a set could not be changed; the caller's own thread has
// given up its capabilities even then, where the kernel allowed it.
bool DropAllCapabilities(std::string& error);
