# Run by `cmake --install` (see the install rules in CMakeLists.txt): fills the installed
# paths, and the build's version, into the man pages, the sysop's documents and the
# examples' commands, then installs them. CMAKE_INSTALL_PREFIX is the prefix of this
# install (--prefix); DESTDIR, when set, is a staging root that the texts must not name.
set(kelvarn_words MAN_SECTION VERSION)
foreach(dir BINDIR MANDIR DOCDIR EXAMPLESDIR)
  string(TOLOWER "${dir}" lower)
  if(IS_ABSOLUTE "${kelvarn_${lower}}")
    set(KELVARN_${dir} "${kelvarn_${lower}}")
  else()
    set(KELVARN_${dir} "${CMAKE_INSTALL_PREFIX}/${kelvarn_${lower}}")
  endif()
  list(APPEND kelvarn_words ${dir})
endforeach()

# Only these words are replaced: the texts hold other @...@ of their own (@PAUSE@).
function(kelvarn_fill_in source target)
  file(READ "${source}" text)
  foreach(word ${kelvarn_words})
    string(REPLACE "@KELVARN_${word}@" "${KELVARN_${word}}" text "${text}")
  endforeach()
  file(WRITE "${target}" "${text}")
endfunction()

# Each install fills in copies of its own, so that two installs from one build directory
# (the tests run several) never write the same file.
string(RANDOM LENGTH 16 kelvarn_tag)
set(kelvarn_filled "${kelvarn_work_dir}/${kelvarn_tag}")
file(MAKE_DIRECTORY "${kelvarn_filled}")

set(kelvarn_page_files)
foreach(page ${kelvarn_pages})
  get_filename_component(name "${page}" NAME_WE)
  set(out "${kelvarn_filled}/${name}.${KELVARN_MAN_SECTION}")
  kelvarn_fill_in("${kelvarn_source_dir}/${page}" "${out}")
  list(APPEND kelvarn_page_files "${out}")
endforeach()
file(INSTALL ${kelvarn_page_files} DESTINATION "${KELVARN_MANDIR}")

# The sysop's documents only: the developers' (docs/door.md and the like) stay in the
# source tree.
kelvarn_fill_in("${kelvarn_source_dir}/docs/README.installed.md" "${kelvarn_filled}/README.md")
kelvarn_fill_in("${kelvarn_source_dir}/docs/sysop.md" "${kelvarn_filled}/sysop.md")
kelvarn_fill_in("${kelvarn_source_dir}/docs/installer.md" "${kelvarn_filled}/installer.md")
file(INSTALL "${kelvarn_filled}/README.md" "${kelvarn_filled}/sysop.md"
  "${kelvarn_filled}/installer.md" DESTINATION "${KELVARN_DOCDIR}")

kelvarn_fill_in("${kelvarn_source_dir}/examples/TRY-IT" "${kelvarn_filled}/TRY-IT")
file(INSTALL "${kelvarn_filled}/TRY-IT" DESTINATION "${KELVARN_EXAMPLESDIR}")

file(REMOVE_RECURSE "${kelvarn_filled}")
