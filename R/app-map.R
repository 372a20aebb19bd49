# Maps of the app, drawn with leaflet on a blank background: no tile layer
# is fetched, so they work offline. Rasters are drawn as images, polygons
# in longitude and latitude.

app_scale_colours <- c("#1b6ca8", "#c2410c", "#6d28d9", "#047857",
                       "#b91c1c", "#4d7c0f")

# A map framed on the atom grid, with the atom costs as its first layer.
app_base_map <- function(x) {
  grid <- atom_grid(x)
  frame <- terra::ext(terra::project(terra::as.polygons(terra::ext(grid),
                                                        crs = terra::crs(grid)),
                                     "EPSG:4326"))
  cost <- map_atom_values(x, x$atom_costs, "cost")
  map <- leaflet::leaflet(options = leaflet::leafletOptions(
    zoomSnap = 0.25, attributionControl = FALSE))
  bounds <- as.numeric(as.vector(frame))
  map <- leaflet::fitBounds(map, bounds[1L], bounds[3L], bounds[2L],
                            bounds[4L])
  app_add_raster(map, cost, "cost", "YlOrBr", legend = "atom cost",
                 position = "bottomleft")
}

# A raster layer coloured along a palette, with its legend. Cells are
# atoms: they are drawn as they are (nearest neighbour), never blended.
app_add_raster <- function(map, r, group, palette, legend = NULL,
                           position = "bottomright") {
  values <- terra::values(r, mat = FALSE)
  values <- values[!is.na(values)]
  if (length(values) == 0L) return(map)
  # The image is drawn from single-precision values: the scale is a
  # little wider than the values, so that none falls outside it.
  domain <- as.numeric(range(values))
  domain <- domain + c(-1, 1) * max(1e-6 * diff(domain), 1e-6 * abs(domain),
                                    if (diff(domain) == 0) 0.5 else 0)
  colours <- if (is.function(palette)) palette else
    leaflet::colorNumeric(palette, domain, na.color = "transparent")
  map <- leaflet::addRasterImage(map, r, colors = colours, opacity = 0.85,
                                 group = group, project = TRUE,
                                 method = "ngb")
  if (!is.null(legend)) {
    map <- leaflet::addLegend(map, position, pal = colours,
                              values = domain, title = legend,
                              group = group, opacity = 0.9)
  }
  map
}

# The classes of a categorical raster on the atom grid (as
# map_replacement_costs(as = "classes") makes it): the class of each atom,
# and the label and colour of each class.
app_raster_classes <- function(x, r) {
  labels <- terra::levels(r)[[1L]]$class
  table <- terra::coltab(r)[[1L]]
  table <- table[match(seq_along(labels), table$value), ]
  list(classes = terra::values(r, mat = FALSE)[x$atom_cells],
       labels = labels,
       colours = grDevices::rgb(table$red, table$green, table$blue,
                                maxColorValue = 255))
}

# Atoms in the classes the package's own maps draw them in (`r` as
# map_replacement_costs(as = "classes") gives it), with the same labels
# and colours in the legend: a value the plots show as "may be 0" is shown
# so here too. The first class (atoms of no chosen unit) is left clear,
# over the cost.
app_add_classes <- function(map, x, r, group) {
  classes <- app_raster_classes(x, r)
  shown <- classes$classes
  shown[shown == 1L] <- NA_integer_
  present <- sort(unique(shown[!is.na(shown)]))
  if (length(present) == 0L) return(map)
  r <- map_atom_values(x, shown, group)
  colours <- leaflet::colorFactor(classes$colours[present], levels = present,
                                  na.color = "transparent")
  map <- leaflet::addRasterImage(map, r, colors = colours, opacity = 0.85,
                                 group = group, project = TRUE,
                                 method = "ngb")
  leaflet::addLegend(map, "bottomright", colors = classes$colours[present],
                     labels = classes$labels[present], title = group,
                     group = group, opacity = 0.9)
}

# Polygons (a SpatVector) in longitude and latitude, for leaflet.
app_lonlat <- function(v) {
  sf::st_as_sf(terra::project(v, "EPSG:4326"))
}

# The planning units `units` as outlines of `colour`.
app_add_units <- function(map, x, units, group, colour, fill = 0,
                          weight = 1.5, label = NULL) {
  if (length(units) == 0L) return(map)
  shapes <- app_lonlat(unit_polygons(x, units))
  leaflet::addPolygons(map, data = shapes, color = colour, weight = weight,
                       opacity = 0.9, fill = fill > 0, fillColor = colour,
                       fillOpacity = fill, group = group,
                       layerId = paste0(group, "-", shapes$unit),
                       label = if (is.null(label)) {
                         paste0("unit ", shapes$unit, " (", shapes$scale, ")")
                       } else {
                         label[match(shapes$unit, units)]
                       })
}

# A plan on the map: the atoms it covers, its chosen units outlined by
# scale, and the units the planner locked.
app_plan_map <- function(x, plan) {
  map <- app_base_map(x)
  groups <- "cost"
  if (!is.null(plan) && length(plan$selected_units) > 0L) {
    covered <- map_covered_atoms(plan)
    covered <- terra::classify(covered, cbind(0, NA))
    map <- app_add_raster(map, covered, "covered atoms",
                          leaflet::colorNumeric("#2f9e44", c(0, 1),
                                                na.color = "transparent"))
    groups <- c(groups, "covered atoms")
    unit_scale <- unit_scales(x)
    scales <- unique(unit_scale)
    for (k in seq_along(scales)) {
      chosen <- plan$selected_units[unit_scale[plan$selected_units] ==
                                      scales[k]]
      group <- paste("chosen", scales[k], "units")
      map <- app_add_units(map, x, chosen, group,
                           app_scale_colours[(k - 1L) %% 6L + 1L],
                           weight = 1 + k / 2)
      groups <- c(groups, group)
    }
  }
  leaflet::addLayersControl(map, overlayGroups = c(groups, "locked units"),
                            options = leaflet::layersControlOptions(
                              collapsed = FALSE))
}

# The locked units on a map already drawn: those locked in the page, and
# those locked out by the page or, in the plan shown, by the excluded
# atoms they cover.
app_lock_layer <- function(proxy, x, locked_in, locked_out,
                           excluded_out = integer(0)) {
  proxy <- leaflet::clearGroup(proxy, "locked units")
  proxy <- app_add_units(proxy, x, locked_in, "locked units", "#1d4ed8",
                         fill = 0.35, weight = 2,
                         label = paste("locked in: unit", locked_in))
  excluded_out <- setdiff(excluded_out, locked_out)
  out <- c(locked_out, excluded_out)
  app_add_units(proxy, x, out, "locked units", "#b91c1c",
                fill = 0.35, weight = 2,
                label = paste0("locked out: unit ", out,
                               ifelse(out %in% excluded_out,
                                      " (it covers excluded atoms)", "")))
}

# The units of `scale` under a point given in longitude and latitude (none
# outside the atoms).
app_units_at <- function(x, lng, lat, scale) {
  grid <- atom_grid(x)
  point <- terra::project(terra::vect(cbind(lng, lat), crs = "EPSG:4326"),
                          terra::crs(grid))
  cell <- terra::cellFromXY(grid, terra::crds(point))
  atom <- match(cell, x$atom_cells)
  if (is.na(atom)) return(integer(0))
  units <- x$cover_by_atom[[atom]]
  as.integer(units[unit_scales(x)[units] == scale])
}
