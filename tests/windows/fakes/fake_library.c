// SPDX-License-Identifier: AGPL-3.0-or-later
/* A DLL with one export, for the preload and probe checks (copied under the runtime's names). */
__declspec(dllexport) int velmora_fake_library(void) { return 1; }
