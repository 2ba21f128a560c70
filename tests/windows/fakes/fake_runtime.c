// SPDX-License-Identifier: AGPL-3.0-or-later
/* A stand-in for onnxruntime.dll: it exports OrtGetApiBase and nothing else. Built with
   FAKE_RUNTIME_OFFERS_API it hands out a (dummy) API table, so binding succeeds; without it, it
   offers no API of the version asked for, as a runtime too old for the program would. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
} FakeApiBase;

static const int dummy_api_table = 0;

static const void* get_api(uint32_t version) {
  (void)version;
#ifdef FAKE_RUNTIME_OFFERS_API
  return &dummy_api_table;
#else
  return NULL;
#endif
}

static const char* get_version(void) { return "0.0.0-fake"; }

static const FakeApiBase api_base = {get_api, get_version};

__declspec(dllexport) const FakeApiBase* OrtGetApiBase(void) { return &api_base; }
