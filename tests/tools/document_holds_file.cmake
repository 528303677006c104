# Fails unless the document holds the file's text whole, as the body of one
# fenced code block:
#   cmake -DDOCUMENT=docs/script.md -DFILE=examples/scripts/reference.xml -P document_holds_file.cmake
file(READ ${DOCUMENT} document)
file(READ ${FILE} text)
string(FIND "${document}" "```xml\n${text}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOCUMENT} does not show ${FILE} as it is; copy the file into its xml block")
endif()
