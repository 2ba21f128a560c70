__declspec(dllexport) int velmora_fake_dependency(void) { return 1; }
