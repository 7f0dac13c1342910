# Prints the manual's HTML pages to PDF with a headless Chromium.
#   cmake -DCHROMIUM=<exe or empty> -DSRC=<folder> -DOUT=<folder> -DPROFILE=<folder> -P make_pdf.cmake
# Without a browser, or when printing fails, the folder stays without that
# PDF and the build goes on: the program then reports the manual missing.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(NOT CHROMIUM)
  message(WARNING "no chromium: the user manual's PDF files are not built")
  return()
endif()
foreach(name help_en help_zh)
  file(REMOVE_RECURSE ${PROFILE})
  execute_process(
    COMMAND ${CHROMIUM} --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking
            --disable-component-update --disable-sync --user-data-dir=${PROFILE} --no-pdf-header-footer
            --print-to-pdf=${OUT}/${name}.pdf file://${SRC}/${name}.html
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 180)
  set(ok FALSE)
  if(rc EQUAL 0 AND EXISTS ${OUT}/${name}.pdf)
    file(READ ${OUT}/${name}.pdf magic LIMIT 5 HEX)
    if(magic STREQUAL "255044462d")  # "%PDF-"
      set(ok TRUE)
    endif()
  endif()
  if(NOT ok)
    file(REMOVE ${OUT}/${name}.pdf)
    message(WARNING "the user manual ${name}.pdf could not be printed (${rc})")
  endif()
endforeach()
file(REMOVE_RECURSE ${PROFILE})
