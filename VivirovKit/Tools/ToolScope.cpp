/*
 * Holds each thread's scope in a thread-local string; Enter swaps a new one in and its destructor
 * restores the old one.
 */
#include "VivirovKit/Tools/ToolScope.h"

#include <utility>

namespace vivirov {

namespace {
thread_local std::string scopeOfThread;
}

std::string ToolScope::current() { return scopeOfThread; }

ToolScope::Enter::Enter(std::string scope) : previous_(std::exchange(scopeOfThread, std::move(scope))) {}

ToolScope::Enter::~Enter() { scopeOfThread = std::move(previous_); }

} // namespace vivirov
