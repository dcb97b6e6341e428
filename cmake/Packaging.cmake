# Debian packages (cpack -G DEB in a build folder, or scripts/build-packages.sh):
#   ferrybox        the application, the share command and the tunnel library, with the desktop
#                   entry, icons, AppStream metadata and manual pages
#   ferrybox-relay  the relay service with its systemd unit, its own user and default options
# The programs live in /usr/libexec/ferrybox because the application loads the tunnel library from
# its own folder; /usr/bin holds links to them.
set(ferrybox_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(ferrybox_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(ferrybox_app_id example.ferrybox.Ferrybox)
file(MAKE_DIRECTORY ${ferrybox_pkg_out})

# Manual pages and changelogs go in compressed, without time stamps (as dh_compress does).
function(ferrybox_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source} VERBATIM)
endfunction()
set(ferrybox_pkg_files)
foreach(page ferrybox ferrybox-share ferrybox-relay)
  ferrybox_gzip(${ferrybox_pkg}/man/${page}.1 ${ferrybox_pkg_out}/${page}.1.gz)
  list(APPEND ferrybox_pkg_files ${ferrybox_pkg_out}/${page}.1.gz)
endforeach()
ferrybox_gzip(${ferrybox_pkg}/changelog ${ferrybox_pkg_out}/changelog.gz)
list(APPEND ferrybox_pkg_files ${ferrybox_pkg_out}/changelog.gz)

# The application's icon in the sizes a desktop looks for, drawn by the logo's own program.
set(ferrybox_icon_sizes 48 128 256)
if(TARGET ferrybox-draw-logo)
  foreach(size ${ferrybox_icon_sizes})
    add_custom_command(OUTPUT ${ferrybox_pkg_out}/icon-${size}.png
      COMMAND ferrybox-draw-logo ${ferrybox_pkg_out}/icon-${size}.png ${size}
      DEPENDS ferrybox-draw-logo VERBATIM)
    list(APPEND ferrybox_pkg_files ${ferrybox_pkg_out}/icon-${size}.png)
  endforeach()
endif()
add_custom_target(ferrybox-package-files ALL DEPENDS ${ferrybox_pkg_files})

foreach(program ferrybox ferrybox-share)
  file(CREATE_LINK ../libexec/ferrybox/${program} ${ferrybox_pkg_out}/${program} SYMBOLIC)
endforeach()

# --- ferrybox ------------------------------------------------------------------------------
if(TARGET ferrybox)
  install(TARGETS ferrybox ferrybox-share RUNTIME DESTINATION libexec/ferrybox COMPONENT app)
  install(TARGETS ventra LIBRARY DESTINATION libexec/ferrybox COMPONENT app)
  install(FILES ${ferrybox_pkg_out}/ferrybox ${ferrybox_pkg_out}/ferrybox-share DESTINATION bin COMPONENT app)
  install(FILES ${ferrybox_pkg}/${ferrybox_app_id}.desktop DESTINATION share/applications COMPONENT app)
  install(FILES ${ferrybox_pkg}/${ferrybox_app_id}.metainfo.xml DESTINATION share/metainfo COMPONENT app)
  foreach(size ${ferrybox_icon_sizes})
    install(FILES ${ferrybox_pkg_out}/icon-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
      RENAME ${ferrybox_app_id}.png COMPONENT app)
  endforeach()
  install(FILES ${ferrybox_pkg_out}/ferrybox.1.gz ${ferrybox_pkg_out}/ferrybox-share.1.gz
    DESTINATION share/man/man1 COMPONENT app)
  install(FILES ${ferrybox_pkg}/copyright ${ferrybox_pkg_out}/changelog.gz DESTINATION share/doc/ferrybox
    COMPONENT app)
endif()

# --- ferrybox-relay ------------------------------------------------------------------------
install(TARGETS ferrybox-relay RUNTIME DESTINATION bin COMPONENT relay)
install(FILES ${ferrybox_pkg}/ferrybox-relay.service DESTINATION /lib/systemd/system COMPONENT relay)
install(FILES ${ferrybox_pkg}/ferrybox-relay.default DESTINATION /etc/default RENAME ferrybox-relay COMPONENT relay)
install(PROGRAMS ${ferrybox_pkg}/ferrybox-cluster.py DESTINATION share/ferrybox-relay COMPONENT relay)
install(FILES ${ferrybox_pkg_out}/ferrybox-relay.1.gz DESTINATION share/man/man1 COMPONENT relay)
install(FILES ${ferrybox_pkg}/copyright ${ferrybox_pkg_out}/changelog.gz
  ${CMAKE_SOURCE_DIR}/docs/relay-cluster.md ${CMAKE_SOURCE_DIR}/docs/relay-protocol.md
  DESTINATION share/doc/ferrybox-relay COMPONENT relay)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrybox)
set(CPACK_PACKAGE_VENDOR "The Ferrybox developers")
set(CPACK_PACKAGE_CONTACT "The Ferrybox developers <maintainers@ferrybox.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL relay)
if(TARGET ferrybox)
  list(PREPEND CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FERRYBOX_WEBSITE_URL})

set(CPACK_DEBIAN_APP_PACKAGE_NAME ferrybox)
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_COMPONENT_APP_DESCRIPTION "send files to any device with a web browser
Ferrybox shares the files you pick or drop on its window with any device that
has a web browser, with no account and nothing to install on the receiving
side. A download page on the local network serves them whole or in resumable
ranges, and a public link with a QR code reaches them from anywhere through a
relay.
.
This package holds the desktop application, the ferrybox-share command and the
tunnel library they load.")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME ferrybox-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
# python3 runs the cluster generator.
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52), python3")
set(CPACK_DEBIAN_RELAY_PACKAGE_SUGGESTS "nginx-light | nginx")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${ferrybox_pkg}/deb/relay/postinst ${ferrybox_pkg}/deb/relay/prerm ${ferrybox_pkg}/deb/relay/postrm
  ${ferrybox_pkg}/deb/relay/conffiles)
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_RELAY_DESCRIPTION "relay service that gives Ferrybox shares public links
ferrybox-relay takes the tunnels of sharing Ferrybox applications and serves
their public links, pages and files to receivers anywhere. It runs as a
systemd service under a user of its own, drains before it stops so running
downloads finish, and serves Prometheus metrics. Several relays form a
cluster behind nginx with the ferrybox-cluster.py configuration generator.")

include(CPack)
