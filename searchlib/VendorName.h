// The registry's vendor-name rule, apart from its public header: the vendor
// filter compares upper-cased names.
#pragma once

// Upper-cases 'a'..'z' in place, up to the terminating NUL; other bytes
// (UTF-8 included) stay as they are.
void ToUpper(char* str);
