# Makes the home of every test fresh (tavro_private_home,
# cmake/TavroTest.cmake) before the tests run.
#
#   cmake -DROOT=<homes> -DLIST=<file, a test a line> -DFOLDERS=<a,b,...> -P private_homes.cmake
file(REMOVE_RECURSE ${ROOT})
file(STRINGS ${LIST} tests)
string(REPLACE "," ";" folders "${FOLDERS}")
foreach(test ${tests})
  foreach(folder ${folders})
    file(MAKE_DIRECTORY ${ROOT}/${test}/${folder})
  endforeach()
  # XDG_RUNTIME_DIR must be the user's alone.
  file(CHMOD ${ROOT}/${test}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
