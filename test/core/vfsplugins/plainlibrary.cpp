// A shared library that carries no plug-in metadata.
extern "C" int twc_test_plain_library_function()
{
    return 42;
}
