# The protections every binary is built with, set before any target so that
# each one (GoogleTest's too) gets them. scripts/release-tool check-pe refuses
# a release package whose programs and DLLs lack any of the Windows marks.
#
# Stack cookies everywhere: a function with a local array or one whose
# address is taken checks a random guard word before it returns, and an
# overwritten return address ends the process instead of running.

if(WIN32)
  # MinGW-w64 takes the cookie's code from libssp, linked statically like the
  # rest of the runtime (-static): the guard is drawn by libssp's constructor
  # when the image loads, each DLL its own.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
  # Relocatable (ASLR) and data never executed (DEP): binutils sets both by
  # default, and they are named here so that no default can take them away.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # ASLR over the whole 64-bit address space.
    add_link_options(LINKER:--high-entropy-va)
  else()
    # No exception handler in our 32-bit images: GCC unwinds with DWARF
    # tables and the runtime catches crashes with SetUnhandledExceptionFilter,
    # so nothing registers an SEH frame, and Windows will then run none that
    # an overflow planted on the stack (release-tool check-pe also looks for
    # code that would register one).
    add_link_options(LINKER:--no-seh)
  endif()
else()
  add_compile_options(-fstack-protector-strong)
  # Bounds checks on the C library's copies where the size is known. They
  # need the optimiser (glibc warns without it, and warnings are errors), and
  # the sanitizer builds go without: their own checks replace glibc's. The
  # offline tool's own code goes without too (cmake/native.cmake).
  if(NOT CMAKE_CXX_FLAGS MATCHES "fsanitize=")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()
