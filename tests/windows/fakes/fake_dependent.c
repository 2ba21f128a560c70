// SPDX-License-Identifier: AGPL-3.0-or-later
/* A DLL that imports from velmora_fake_dependency.dll, so that it loads only where the loader
   can find that one. */
__declspec(dllimport) int velmora_fake_dependency(void);
__declspec(dllexport) int velmora_fake_dependent(void) { return velmora_fake_dependency() + 1; }
