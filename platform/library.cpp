#include "quarry/platform.h"
#include "quarry/system_reason.hpp"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
int g_last_error = 0;
std::string g_last_error_text;

void remember_error(int code, const char *text)
{
    g_last_error = code;
    g_last_error_text = text ? text : "";
}
} // namespace

extern "C" {

qz_library *qz_library_load(const char *path)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        const DWORD code = GetLastError();
        remember_error(static_cast<int>(code), quarry::system_error_text(code).c_str());
    }
    return reinterpret_cast<qz_library *>(module);
#else
    // RTLD_LOCAL keeps one plug-in's symbols away from the next one's.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        remember_error(126, dlerror()); // 126: the module could not be found or loaded
    return static_cast<qz_library *>(handle);
#endif
}

void *qz_library_symbol(qz_library *library, const char *name)
{
    if (!library) {
        remember_error(6, "invalid library handle");
        return nullptr;
    }
#if defined(_WIN32)
    FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (!proc) {
        const DWORD code = GetLastError();
        remember_error(static_cast<int>(code), quarry::system_error_text(code).c_str());
    }
    return reinterpret_cast<void *>(proc);
#else
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol)
        remember_error(127, dlerror()); // 127: the procedure could not be found
    return symbol;
#endif
}

void qz_library_free(qz_library *library)
{
    if (!library)
        return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

int qz_library_last_error(void) { return g_last_error; }

const char *qz_library_last_error_text(void) { return g_last_error_text.c_str(); }

} // extern "C"
