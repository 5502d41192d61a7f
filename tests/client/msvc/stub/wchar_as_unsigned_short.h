// What a Microsoft C runtime header gives a client built with /Zc:wchar_t-:
// wchar_t as a typedef of unsigned short, not a type of its own.
typedef unsigned short wchar_t;
