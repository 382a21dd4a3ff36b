# Writes the manual page of quarry-cli from its --help text, so that the page
# says what the program says.
#   cmake -DPROGRAM=path/quarry-cli -DOUTPUT=quarry-cli.1 -DVERSION=1.0 -DDOCDIR=/usr/share/doc/quarry
#         -P help-to-man.cmake
#
# The help text's shape: a "usage:" paragraph (the synopsis), then paragraphs
# separated by blank lines. A paragraph whose first line ends with ":" is a
# section (its title up to a "," or ";", the rest a first line): its lines indented by two spaces are items, "TERM  TEXT" with two or
# more spaces between, or plain text; deeper indented lines continue the item
# above. Any other paragraph is prose.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# roff: backslashes and minus signs escaped, a leading dot or quote made plain.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(page ".TH QUARRY-CLI 1 \"${date}\" \"Quarry ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nquarry\\-cli \\- unpack and repack the archive files of console games\n")

set(state start)      # start, synopsis, between, section, prose
set(described FALSE)
set(item "")          # the item being collected: term and text
set(prose_sections 0)
macro(flush_item)
  if(NOT item_term STREQUAL "" OR NOT item_text STREQUAL "")
    roff("${item_text}" t)
    if(item_term STREQUAL "")
      string(APPEND page ".IP \\(bu 2\n${t}\n")
    else()
      roff("${item_term}" term)
      string(APPEND page ".TP\n.B ${term}\n${t}\n")
    endif()
  endif()
  set(item_term "")
  set(item_text "")
endmacro()
set(item_term "")
set(item_text "")

foreach(line IN LISTS lines)
  if(line STREQUAL "")
    flush_item()
    set(state between)
    continue()
  endif()
  if(state STREQUAL "start" AND line MATCHES "^usage: *(.*)$")
    roff("${CMAKE_MATCH_1}" t)
    string(APPEND page ".SH SYNOPSIS\n.nf\n${t}\n")
    set(state synopsis)
    continue()
  endif()
  if(state STREQUAL "synopsis")
    string(STRIP "${line}" l)
    roff("${l}" t)
    if(l MATCHES "^quarry-cli")
      string(APPEND page "${t}\n")
    else()
      string(APPEND page "    ${t}\n")
    endif()
    continue()
  endif()
  if(state STREQUAL "between")
    string(APPEND page ".fi\n")
    if(NOT described)
      set(described TRUE)
      string(APPEND page ".SH DESCRIPTION
.B quarry\\-cli
runs Quarry's four operations on an archive without a window: Extract LBA
(the plug-in writes the archive's table into the LBA list), Extract File (every
member is cut out into the member folder), Rebuild File (the edited members are
laid out again in a new archive) and Rebuild LBA (the plug-in writes the new
offsets and sizes into the new archive's table). Every archive format is a
plug-in, a file named NAME.qzv in one of the plug-in folders.
")
    endif()
    if(line MATCHES "^[^ ].*:$")
      # "Title, more words:": the title, and the rest as the section's first line.
      string(REGEX REPLACE ":$" "" title "${line}")
      set(intro "")
      if(title MATCHES "^([^,;]+)[,;] *(.+)$")
        set(title "${CMAKE_MATCH_1}")
        set(intro "${CMAKE_MATCH_2}")
      endif()
      string(TOUPPER "${title}" title)
      roff("${title}" title)
      string(APPEND page ".SH \"${title}\"\n")
      if(NOT intro STREQUAL "")
        roff("${intro}" intro)
        string(APPEND page "${intro}:\n")
      endif()
      set(state section)
      continue()
    endif()
    if(prose_sections EQUAL 0)
      string(APPEND page ".SH NOTES\n")
    else()
      string(APPEND page ".PP\n")
    endif()
    math(EXPR prose_sections "${prose_sections} + 1")
    set(state prose)
  endif()
  if(state STREQUAL "section")
    if(line MATCHES "^  ([^ ].*)$")
      flush_item()
      set(rest "${CMAKE_MATCH_1}")
      if(rest MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
        set(item_term "${CMAKE_MATCH_1}")
        set(item_text "${CMAKE_MATCH_3}")
      else()
        set(item_text "${rest}")
      endif()
    else()
      string(STRIP "${line}" l)
      string(APPEND item_text "\n${l}")
    endif()
    continue()
  endif()
  roff("${line}" t)
  string(APPEND page "${t}\n")
endforeach()
flush_item()
string(REPLACE ".fi\n.fi\n" ".fi\n" page "${page}")

string(APPEND page ".SH FILES
Beside the archive FILE: the LBA list FILE\\-LBA.TXT, the record file FILE.vrn,
the member folder @FILE, the rebuilt archive NEW\\-FILE and the relink list
FILE\\-relink\\-LBA.TXT.
.SH SEE ALSO
.BR Quarry ,
the desktop program, and the guide for plug-in authors in
${DOCDIR}/plugin\\-authors.md.
")
file(WRITE ${OUTPUT} "${page}")
