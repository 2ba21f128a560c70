// SPDX-License-Identifier: AGPL-3.0-or-later
__declspec(dllexport) int velmora_fake_dependency(void) { return 1; }
