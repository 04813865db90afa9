document.documentElement.setAttribute("data-a", "1");
