// SPDX-License-Identifier: AGPL-3.0-or-later
/* Stands for libtorch: the fake plugin links it, and the test then runs without it. */
int velmora_absent_dependency(void) { return 1; }
