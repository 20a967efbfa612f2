// The product edition (module type) the process runs as: one number set at start-up, and the
// fixed questions that subsystems ask about it instead of comparing numbers themselves. Each
// consumer calls a switch of its own; the switches below are the truth tables they share.
#pragma once

#include <cstdint>

namespace rdhelper {

// 0 leaves a module type that is already held unchanged.
void SetModuleType(uint32_t moduleType);
// 0 while nothing is held.
uint32_t GetModuleType();

// Predicates of the held module type; all false while nothing is held, and for numbers outside
// 1 to 26.
bool IsFullVersionModule();
bool IsHostModule();
bool IsOrvatineModule();
bool IsOrvatineModule(uint32_t moduleType);
bool IsPelloquinModule();
bool IsPelloquinModule(uint32_t moduleType);
bool HasCustomDesign();
bool IsPortableModule();
bool IsNoInstallationModule();
bool IsModule21();
bool IsModule23();
bool IsModule25();
bool IsModule26();

// Edition switches.
bool IsNotModule23();
bool IsNeitherOrvatineNorPelloquin();
bool IsFullHostOrOrvatineModule();
bool IsFullVersionOrModule23();
bool IsHostOrOrvatineModule();
bool UsesTemporaryID();
bool FixedEditionSwitchOn();
bool FixedEditionSwitchOff();

// Whether the remote-support Clipboard and Screen modules can be offered: on every edition.
bool IsRSClipboardModuleAvailable();
bool IsRSScreenModuleAvailable();

} // namespace rdhelper
