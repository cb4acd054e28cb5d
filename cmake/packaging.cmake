# Installation and the Debian package: the program, the command-line
# companion on PATH, the desktop entry with the file types it opens, the icon
# in every size and the OFD file type for shared-mime-info. The page is
# compiled into the program and the program is its own worker, so the two
# executables are all there is to run.
#
#   cpack --config build/CPackConfig.cmake -B build/package    (scripts/package.sh)
include(GNUInstallDirs)

install(TARGETS xh-invoice-printer xh-invoice-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(XH_LINUX_FILES ${PROJECT_SOURCE_DIR}/src/host/linux)
install(FILES ${XH_LINUX_FILES}/xh-invoice-printer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${XH_LINUX_FILES}/xh-invoice-printer.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
foreach(size 16 24 32 48 64 256)
  install(FILES ${XH_LINUX_FILES}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME xh-invoice-printer.png)
endforeach()

set(XH_PACKAGE_MAINTAINER "岫禾发票打印助手 <support@xiuhe.example>" CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xh-invoice-printer)
set(CPACK_PACKAGE_VENDOR "岫禾")
# A build without a version gets the configure time, in the form the program
# derives its own version from the clock.
if(XH_APP_VERSION)
  set(CPACK_PACKAGE_VERSION ${XH_APP_VERSION})
else()
  string(TIMESTAMP CPACK_PACKAGE_VERSION "%y.%m.%d.%H%M")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "岫禾发票打印助手: 电子发票识别、排版与打印")
set(CPACK_PACKAGE_DESCRIPTION "把 PDF、OFD、PNG、JPEG 电子发票拖入窗口或用它打开，读取发票二维码，\
按日期与票种排好队列并标出重复和未识别的发票，排版到 A4 纸上保存或打印。\
附带命令行工具 xh-invoice-cli。")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION office)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${XH_PACKAGE_MAINTAINER}")
# The libraries the executables link, as dpkg-shlibdeps finds them; beside
# them what is loaded at run time and so named by no library: the web
# engine's helper process and the image plugins (WebP, TIFF invoices).
# fonts-droid-fallback (a font, Apache 2.0; nothing is linked) is the CJK
# face the print service's own PostScript filter falls back on when CUPS
# turns a job into PostScript: 2019 e-invoices name STSong-Light, SimSun or
# KaiTi_GB2312 without embedding them, and without this font (only a
# recommendation of that filter's package) their Chinese prints as Latin
# garbage. The filter runs inside CUPS as a program of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-image-formats-plugins, fonts-droid-fallback")
# Chinese faces for OFD invoices, the programs that open saved PDFs and
# folders, and the certificates of the update service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, xdg-utils, ca-certificates")
set(CPACK_STRIP_FILES ON)
include(CPack)
