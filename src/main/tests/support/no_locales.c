/* Preloaded into a test run to stand in for a system with no locales installed: every locale the
   program asks for by name is missing. */
#define _GNU_SOURCE
#include <errno.h>
#include <locale.h>

locale_t newlocale(int mask, const char* name, locale_t base)
{
    (void)mask;
    (void)name;
    (void)base;
    errno = ENOENT;
    return (locale_t)0;
}
